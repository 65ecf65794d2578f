// The platform and the registry objects through which an actor's real code
// reaches the shared world: every call is a point where another actor may
// run, and every call of a killed actor raises Stopped instead of acting.
#pragma once

#include <string>

#include "common/registry.h"
#include "tests/support/fake_platform.h"

namespace drvn::sim {

class World;

// The recording platform is the base only so that a platform call this class
// does not model still has an answer; every call the programs make on the
// paths run here is overridden.
class SimPlatform : public test::FakePlatform {
 public:
  SimPlatform(World& world, int actor, std::string command_line);

  RegistryPtr NewRegistry() override;
  bool SameText(const std::string& a, const std::string& b) override;
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  bool ShellOpen(const std::string& path, const std::string& parameters) override;
  void LetAnyProcessComeForward() override;
  std::string CurrentDir() override;
  bool FileExists(const std::string& path) override;
  ClockTime Now() override;
  std::string TimeSeparator() override;
  bool IsLeadByte(unsigned char byte) override;
  std::string CommandLine() override;
  LockWait WaitForLock(const std::string& name, unsigned timeout_ms) override;
  void ReleaseLock() override;
  bool ReadLockBoard(LockBoard& board) override;
  void WriteLockBoard(const LockBoard& board) override;
  void Sleep(unsigned milliseconds) override;
  std::uint64_t Milliseconds() override;
  std::string LocalAppDataDir() override;
  bool MakeDir(const std::string& path) override;
  std::vector<std::string> ListFiles(const std::string& folder) override;
  FileWrite WriteNewFile(const std::string& path, const std::string& bytes) override;
  FileWrite MoveToNewName(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;

 private:
  World& world_;
  const int actor_;
  const std::string command_line_;
};

// A registry object over the shared store whose every call is a step of
// the actor, watched by the world.
RegistryPtr MakeSimRegistry(World& world, int actor, RegistryPtr inner);

// Where the programs and Dravenel.exe are, and the user's local data.
inline constexpr char kProgramDir[] = "C:\\Program Files\\Dravenel";
inline constexpr char kLocalAppData[] = "C:\\Users\\taro\\AppData\\Local";

}  // namespace drvn::sim
