/*
 * Connects one simulated program to the shared World: each call is passed on with the program's
 * actor index, so that the world knows who acts. SimPlatform forwards most calls whole and answers
 * a few itself, after asking the world through Alive. SimRegistry wraps a real or fake inner
 * registry: it announces each call with RegistryCall, lets the inner one do the work, and reports
 * text reads, writes and deletions to the world around it.
 */
#include "tests/sim/sim_platform.h"

#include <cctype>
#include <utility>

#include "common/launch_record.h"
#include "tests/sim/world.h"

namespace drvn::sim {
namespace {

std::string Folded(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char other than EOF, which bytes
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Besides forwarding, it tracks in at_node_ whether the open key is the launch-control node, since
// reads and writes by value name do not carry the key.
class SimRegistry : public Registry {
 public:
  SimRegistry(World& world, int actor, RegistryPtr inner)
      : world_(world), actor_(actor), inner_(std::move(inner)) {}

  void SetRootKey(RootKey root) override {
    world_.RegistryCall(actor_);
    inner_->SetRootKey(root);
    // A new root leaves no known key open, so the flag stays false until OpenKey sets it again.
    at_node_ = false;
  }
  bool OpenKey(const std::string& key, bool can_create) override {
    world_.RegistryCall(actor_);
    const bool opened = inner_->OpenKey(key, can_create);
    // Key names are compared without regard to case, as the registry does. The whole path must
    // match, so a subkey of the node does not count, and a failed open clears the flag.
    at_node_ = opened && Folded(key) == Folded(kKeyPath);
    return opened;
  }
  bool KeyExists(const std::string& key) override {
    world_.RegistryCall(actor_);
    return inner_->KeyExists(key);
  }
  bool ValueExists(const std::string& name) override {
    world_.RegistryCall(actor_);
    return inner_->ValueExists(name);
  }
  std::string ReadString(const std::string& name) override {
    world_.RegistryCall(actor_);
    std::string text = inner_->ReadString(name);
    world_.OnRead(actor_, at_node_, name, text);
    return text;
  }
  void WriteString(const std::string& name, const std::string& text) override {
    world_.RegistryCall(actor_);
    // The world hears of the write on both sides of it; if the inner write throws, AfterWrite is
    // not reached, so it stands for writes that went through.
    world_.BeforeWrite(actor_, at_node_, name, text);
    inner_->WriteString(name, text);
    world_.AfterWrite(actor_, at_node_, name, text);
  }
  void CloseKey() override {
    world_.RegistryCall(actor_);
    inner_->CloseKey();
    at_node_ = false;
  }
  bool DeleteKey(const std::string& key) override {
    world_.RegistryCall(actor_);
    world_.BeforeDelete(actor_, key);
    const bool deleted = inner_->DeleteKey(key);
    // BeforeDelete reports each attempt, this one only a key that was really deleted.
    if (deleted) world_.AfterDelete(actor_, key);
    return deleted;
  }
  bool ReadTree(const std::string& key, KeyTree& tree) override {
    world_.RegistryCall(actor_);
    return inner_->ReadTree(key, tree);
  }
  // Like ReadTree, this names its key in full, so at_node_ plays no part, and what was read is not
  // reported through OnRead.
  bool ReadValue(const std::string& key, const std::string& name, StoredValue& value) override {
    world_.RegistryCall(actor_);
    return inner_->ReadValue(key, name, value);
  }

 private:
  World& world_;
  const int actor_;
  RegistryPtr inner_;
  bool at_node_ = false;  // the current key is the launch-control node
};

}  // namespace

RegistryPtr MakeSimRegistry(World& world, int actor, RegistryPtr inner) {
  return std::make_unique<SimRegistry>(world, actor, std::move(inner));
}

SimPlatform::SimPlatform(World& world, int actor, std::string command_line)
    : world_(world), actor_(actor), command_line_(std::move(command_line)) {}

RegistryPtr SimPlatform::NewRegistry() { return world_.NewRegistry(actor_); }

bool SimPlatform::SameText(const std::string& a, const std::string& b) {
  world_.Alive(actor_);
  // An exact comparison of bytes: texts that differ only in case are not the same here.
  return a == b;
}

int SimPlatform::ShowMessage(WindowHandle, const std::string& text, const std::string&,
                             unsigned style) {
  return world_.ShowMessage(actor_, text, style);
}

bool SimPlatform::ShellOpen(const std::string& path, const std::string& parameters) {
  return world_.ShellOpen(actor_, path, parameters);
}

void SimPlatform::LetAnyProcessComeForward() { world_.LetAnyProcessComeForward(actor_); }

std::string SimPlatform::CurrentDir() {
  world_.Alive(actor_);
  return kProgramDir;
}

bool SimPlatform::FileExists(const std::string& path) { return world_.FileExists(actor_, path); }

ClockTime SimPlatform::Now() { return world_.Now(actor_); }

std::string SimPlatform::TimeSeparator() {
  world_.Alive(actor_);
  // Fixed, so that times do not depend on the settings of the machine that runs the simulation.
  return ":";
}

bool SimPlatform::IsLeadByte(unsigned char byte) {
  world_.Alive(actor_);
  // The qualified name picks FakePlatform's answer; a plain call would come back to this method
  // without end.
  return FakePlatform::IsLeadByte(byte);
}

std::string SimPlatform::CommandLine() {
  world_.Alive(actor_);
  return command_line_;
}

LockWait SimPlatform::WaitForLock(const std::string&, unsigned timeout_ms) {
  // The lock's name is dropped, so whatever name a program passes, it waits for the same lock.
  return world_.WaitForLock(actor_, timeout_ms);
}

void SimPlatform::ReleaseLock() { world_.ReleaseLock(actor_); }

bool SimPlatform::ReadLockBoard(LockBoard& board) { return world_.ReadBoard(actor_, board); }

void SimPlatform::WriteLockBoard(const LockBoard& board) { world_.WriteBoard(actor_, board); }

void SimPlatform::Sleep(unsigned milliseconds) { world_.Sleep(actor_, milliseconds); }

std::uint64_t SimPlatform::Milliseconds() { return world_.Milliseconds(actor_); }

// This and the file calls below go to the world with the actor's index, and its answer is returned
// unchanged.
std::string SimPlatform::LocalAppDataDir() { return world_.LocalAppDataDir(actor_); }

bool SimPlatform::MakeDir(const std::string& path) { return world_.MakeDir(actor_, path); }

std::vector<std::string> SimPlatform::ListFiles(const std::string& folder) {
  return world_.ListFiles(actor_, folder);
}

FileWrite SimPlatform::WriteNewFile(const std::string& path, const std::string& bytes) {
  return world_.WriteNewFile(actor_, path, bytes);
}

FileWrite SimPlatform::MoveToNewName(const std::string& from, const std::string& to) {
  return world_.MoveToNewName(actor_, from, to);
}

bool SimPlatform::RemoveFile(const std::string& path) { return world_.RemoveFile(actor_, path); }

}  // namespace drvn::sim
