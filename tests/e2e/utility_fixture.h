// What the utility's end-to-end tests share: registry scenes of the
// launch-control node, prefix settings changed for a test's duration, a
// LOCALAPPDATA of the test's own, and the fixture that starts and drives one
// utility process at a time.
#pragma once

#include <gtest/gtest.h>
// sddl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/expected_texts.h"
#include "tests/e2e/test_programs.h"
#include "tests/e2e/ui_automation.h"
#include "utility/main.h"

namespace e2e::utility {

using text::kConfirmDelete;
using text::kConfirmForcedDelete;
using text::kConfirmRelease;
using text::kConfirmReset;
using text::kUtilityClass;
using text::kUtilityTitle;

inline constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";
inline constexpr char kNodeParent[] = "Software\\JavaSoft\\Prefs";
inline constexpr milliseconds kNoBoxWait{400};  // how long "no box appears" is watched

// ---------------------------------------------------------------------------
// Registry scenes

// What rockdata is, if the node exists.
enum class Code { kNoNode, kNoValue, kText, kDword, kEmptyBinary };
// What the user may do with the node.
enum class Access {
  kFull,
  kReadOnly,     // the node's DACL grants reading only: no open with full access
  kUndeletable,  // a subkey nobody may enumerate, with a subkey of its own
};

struct NodeState {
  Code code = Code::kText;
  std::string text;  // for kText
  Access access = Access::kFull;
};

inline NodeState Text(const std::string& text, Access access = Access::kFull) {
  return {Code::kText, text, access};
}
inline const NodeState kNoNode{Code::kNoNode, "", Access::kFull};
inline const NodeState kNoValue{Code::kNoValue, "", Access::kFull};
inline const NodeState kDword{Code::kDword, "", Access::kFull};
inline const NodeState kEmptyBinary{Code::kEmptyBinary, "", Access::kFull};

// Sets a key's DACL from SDDL and opens it to everyone again on destruction.
class DaclGuard {
 public:
  DaclGuard(const std::string& path, const char* sddl) : path_(path) { ok_ = Apply(sddl); }
  ~DaclGuard() {
    if (ok_) Apply("D:(A;;KA;;;WD)");
  }
  DaclGuard(const DaclGuard&) = delete;
  DaclGuard& operator=(const DaclGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool Apply(const char* sddl) {
    reg::Key key = reg::Open(path_, WRITE_DAC);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!key || !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                      &descriptor, nullptr)) {
      return false;
    }
    const bool done =
        RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

// Stages the node as the main application leaves it: the three request values,
// a settings value and a stock list of nested subkeys, with rockdata and the
// access that node asks for. Removes the whole node on destruction.
class Scene {
 public:
  explicit Scene(const NodeState& node) {
    reg::DeleteTree(kNode);
    if (node.code == Code::kNoNode) return;
    const std::string node_path = kNode;
    bool staged = reg::SetString(kNode, "execno", "2") &&
                  reg::SetString(kNode, "paramurl", "http:\\\\example.com\\a") &&
                  reg::SetString(kNode, "localcachename", "cache.dat") &&
                  reg::SetString(kNode, "window", "/x/y") &&
                  reg::SetString(node_path + "\\stocklist\\0001", "name", "first") &&
                  reg::SetString(node_path + "\\stocklist\\0001\\detail", "note", "deep") &&
                  reg::SetRaw(node_path + "\\stocklist", "count", REG_DWORD, std::string(4, '\1'));
    switch (node.code) {
      case Code::kText:
        staged = staged && reg::SetString(kNode, "rockdata", node.text);
        break;
      case Code::kDword:
        staged = staged && reg::SetRaw(kNode, "rockdata", REG_DWORD, std::string("\2\0\0\0", 4));
        break;
      case Code::kEmptyBinary:
        staged = staged && reg::SetRaw(kNode, "rockdata", REG_BINARY, "");
        break;
      case Code::kNoNode:
      case Code::kNoValue:
        break;
    }
    if (node.access == Access::kUndeletable) {
      // Subkeys go in name order: "history" before the failure, "stocklist" after.
      staged = staged && reg::SetString(node_path + "\\history", "v", "x");
      const std::string locked = node_path + "\\locked";
      staged = staged && reg::SetString(locked + "\\inner", "v", "x");
      // Reading the DACL and changing it stay allowed, so that it can be undone.
      locked_ = std::make_unique<DaclGuard>(locked, "D:(A;;0x60000;;;WD)");
      staged = staged && locked_->ok();
    }
    if (node.access == Access::kReadOnly) {
      read_only_ = std::make_unique<reg::ReadOnlyGuard>(kNode);
      staged = staged && read_only_->ok();
    }
    EXPECT_TRUE(staged) << "the registry could not be staged";
  }
  ~Scene() {
    read_only_.reset();
    locked_.reset();
    reg::DeleteTree(kNode);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

 private:
  std::unique_ptr<reg::ReadOnlyGuard> read_only_;
  std::unique_ptr<DaclGuard> locked_;
};

// rockdata as a short text: "no node", "no value", "sz:<text>" for a REG_SZ
// stored with its terminator, "sz:<text> without NUL", or "type <n>".
inline std::string CodeNow() {
  if (!reg::KeyExists(kNode)) return "no node";
  const std::optional<reg::RawValue> raw = reg::ReadRaw(kNode, "rockdata");
  if (!raw) return "no value";
  if (raw->type != REG_SZ) return "type " + std::to_string(raw->type);
  if (raw->bytes.empty() || raw->bytes.back() != '\0') return "sz:" + raw->bytes + " without NUL";
  return "sz:" + raw->bytes.substr(0, raw->bytes.size() - 1);
}

using reg::Tree;

// The launch-control node as it is now; empty when it is missing.
inline Tree Snapshot() { return reg::Snapshot(kNode); }

inline Tree WithoutCode(Tree tree) {
  if (tree.count("")) tree[""].erase("rockdata");
  return tree;
}

// ---------------------------------------------------------------------------
// Prefix-wide settings that a test changes for its duration

// Opens the key of root, creating it as needed; an empty Key on failure.
inline reg::Key CreateKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return {};
  }
  return reg::Key(key);
}

inline bool SetValue(HKEY key, const std::string& name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

inline std::string SzBytes(const std::string& text) { return text + '\0'; }

inline std::string DwordBytes(DWORD value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Sets a value of the prefix (of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) and
// puts the old one back, or removes it, on destruction.
class ValueGuard {
 public:
  ValueGuard(HKEY root, const std::string& path, const std::string& name, DWORD type,
             const std::string& bytes)
      : root_(root), path_(path), name_(name) {
    reg::Key key = CreateKey(root_, path_);
    if (!key) return;
    DWORD old_type = 0, size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &old_type, nullptr, &size) ==
        ERROR_SUCCESS) {
      std::string old(size, '\0');
      if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &old_type,
                           reinterpret_cast<BYTE*>(old.data()), &size) == ERROR_SUCCESS) {
        old.resize(size);
        saved_ = reg::RawValue{old_type, old};
      }
    }
    ok_ = SetValue(key.get(), name_, type, bytes);
  }
  ~ValueGuard() {
    reg::Key key = CreateKey(root_, path_);
    if (key && saved_) SetValue(key.get(), name_, saved_->type, saved_->bytes);
    if (key && !saved_) RegDeleteValueA(key.get(), name_.c_str());
  }
  ValueGuard(const ValueGuard&) = delete;
  ValueGuard& operator=(const ValueGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  HKEY root_;
  std::string path_, name_;
  std::optional<reg::RawValue> saved_;
  bool ok_ = false;
};

inline constexpr char kRecorderClass[] = "Software\\Classes\\DrvnE2E.HelpRecorder";

// "\"<recorder>\" \"%1\"", built step by step (GCC 12 warns falsely on a chain of +).
inline std::string RecorderCommand() {
  std::string command = "\"";
  command += StandInExe();
  command += "\" \"%1\"";
  return command;
}

// Wine's shell reads associations from HKLM only: .chm is pointed at the
// recorder, which appends its command line to the log that
// e2e::kStandInLogVariable names. Everything is put back on destruction.
class HelpRecorder {
 public:
  explicit HelpRecorder(const std::string& log)
      : extension_(HKEY_LOCAL_MACHINE, "Software\\Classes\\.chm", "", REG_SZ,
                   SzBytes("DrvnE2E.HelpRecorder")) {
    reg::Key command =
        CreateKey(HKEY_LOCAL_MACHINE, std::string(kRecorderClass) + "\\shell\\open\\command");
    registered_ = command && SetValue(command.get(), "", REG_SZ, SzBytes(RecorderCommand()));
    SetEnvironmentVariableA(e2e::kStandInLogVariable, log.c_str());
  }
  ~HelpRecorder() {
    SetEnvironmentVariableA(e2e::kStandInLogVariable, nullptr);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRecorderClass);
  }
  HelpRecorder(const HelpRecorder&) = delete;
  HelpRecorder& operator=(const HelpRecorder&) = delete;
  bool ok() const { return registered_ && extension_.ok(); }

 private:
  ValueGuard extension_;
  bool registered_ = false;
};

// ---------------------------------------------------------------------------
// Small helpers

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------
// The copies a deletion keeps

// The names of all files in the folder, sorted.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// LOCALAPPDATA, which the utility inherits, names a folder of the test's own
// for the test's duration: the copies and the diagnostic record land there,
// never in the prefix's.
class LocalAppData {
 public:
  LocalAppData() {
    char old[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", old, MAX_PATH);
    if (n > 0 && n < MAX_PATH) old_ = old;
    Point(dir_.path());
  }
  ~LocalAppData() { SetEnvironmentVariableA("LOCALAPPDATA", old_ ? old_->c_str() : nullptr); }
  LocalAppData(const LocalAppData&) = delete;
  LocalAppData& operator=(const LocalAppData&) = delete;

  // Points the variable elsewhere, such as at a place where no folder can be made.
  void Point(const std::string& path) { SetEnvironmentVariableA("LOCALAPPDATA", path.c_str()); }
  // Removes the variable: the programs then ask the shell for the folder.
  void Unset() { SetEnvironmentVariableA("LOCALAPPDATA", nullptr); }

  const std::string& path() const { return dir_.path(); }
  std::string Backups() const { return dir_.path() + "\\Dravenel\\Backups"; }

  // The names of all files in the backup folder, sorted.
  std::vector<std::string> Files() const { return FilesIn(Backups()); }

  // The diagnostic record's folder, where every run with a box leaves its account.
  std::string Logs() const { return dir_.path() + "\\Dravenel\\Logs"; }

  // No copy, and not even the folder: nothing was written.
  bool Untouched() const {
    return GetFileAttributesA((dir_.path() + "\\Dravenel").c_str()) == INVALID_FILE_ATTRIBUTES;
  }

  // No copy and no folder for copies; the record's folder may be there.
  bool NoCopy() const { return GetFileAttributesA(Backups().c_str()) == INVALID_FILE_ATTRIBUTES; }

 private:
  e2e::TempDir dir_;
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------
// The four registry commands

struct Command {
  int id;
  const char* confirmation;
  NodeState enabling;  // a node with which the window enables the command
};
inline const Command kRelease{drvn::kIdEscStation, kConfirmRelease, Text("2")};
inline const Command kReset{drvn::kIdResetRock, kConfirmReset, Text("2")};
inline const Command kDelete{drvn::kIdDelReg, kConfirmDelete, Text("1")};
inline const Command kForcedDelete{drvn::kIdCompDelReg, kConfirmForcedDelete, Text("2")};

// ---------------------------------------------------------------------------
// The fixture: one utility process at a time, started in its own directory.

class UtilityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(reg::DeleteTree(kNode)); }
  void TearDown() override {
    app_.Kill();
    reg::DeleteTree(kNode);
  }

  // Starts exe in the working directory and waits for its window.
  void Launch(const std::string& exe = UtilityExe()) {
    app_ = e2e::Start(exe, "", work_.path());
    ASSERT_TRUE(app_) << "cannot start " << exe;
    window_ = e2e::FindTopWindow(app_.pid(), kUtilityClass, kUtilityTitle);
    ASSERT_NE(window_, nullptr) << "no window; exit code "
                                << app_.Wait(milliseconds(0)).value_or(STILL_ACTIVE);
  }

  HWND Control(int id) const { return GetDlgItem(window_, id); }
  std::string Caption(int id) const { return e2e::WindowText(Control(id)); }

  // Presses an enabled button of the window as a click does.
  void Click(int id) {
    HWND button = Control(id);
    ASSERT_NE(button, nullptr) << "no control " << id;
    ASSERT_TRUE(e2e::IsEnabled(button)) << e2e::WindowText(button) << " is disabled";
    ASSERT_TRUE(e2e::ClickButton(button));
  }

  // Waits for the utility's next box and checks everything the user sees of
  // it; its handle, or nullptr (with a failure) when none came.
  HWND ExpectBox(const ExpectedBox& expected, const std::vector<int>& buttons) {
    HWND box = e2e::WaitMessageBox(app_.pid(), kUtilityTitle);
    EXPECT_NE(box, nullptr) << "no box; expected:\n" << expected.text;
    if (!box) return nullptr;
    const MessageBoxInfo info = e2e::ReadMessageBox(box);
    EXPECT_EQ(info.title, kUtilityTitle);
    EXPECT_EQ(info.text, expected.text);
    EXPECT_STREQ(e2e::ToString(info.icon), e2e::ToString(expected.icon));
    EXPECT_EQ(info.buttons, buttons);
    EXPECT_EQ(info.owner, window_) << "the box must be owned by the main window";
    return box;
  }

  // Presses a button of a box and waits for the box to go.
  void Answer(HWND box, int id) {
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(e2e::PressBoxButton(box, id));
    ASSERT_TRUE(e2e::WaitClosed(box));
  }

  void ExpectNoBox() {
    HWND box = e2e::WaitMessageBox(app_.pid(), "", kNoBoxWait);
    EXPECT_EQ(box, nullptr) << "unexpected box:\n" << e2e::ReadMessageBox(box).text;
  }

  // The window is still there and takes input again.
  void ExpectStaysOpen() {
    EXPECT_TRUE(app_.Running());
    EXPECT_TRUE(IsWindow(window_) && e2e::IsVisible(window_));
    EXPECT_TRUE(PollFor(milliseconds(1000), [&] { return e2e::IsEnabled(window_); }))
        << "the window stays disabled";
  }

  void ExpectEndsWithZero() {
    EXPECT_EQ(app_.Wait(), std::optional<DWORD>(0));
    EXPECT_FALSE(IsWindow(window_));
  }

  // Closes the window with Cancel and expects a normal end.
  void CancelAndExpectEnd() {
    ASSERT_NO_FATAL_FAILURE(Click(IDCANCEL));
    ExpectEndsWithZero();
  }

  // Shows the state in which the command is enabled, then stages the node
  // underneath; runs the command through Yes to its outcome box, answers it
  // and expects the program to end.
  void RunAnsweringYes(const Command& command, const std::function<void()>& stage,
                       const ExpectedBox& outcome) {
    {
      Scene scene(command.enabling);
      ASSERT_NO_FATAL_FAILURE(Launch());
    }
    stage();
    ASSERT_NO_FATAL_FAILURE(Click(command.id));
    ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(Warning(command.confirmation), kYesNo), IDYES));
    ASSERT_NO_FATAL_FAILURE(Answer(ExpectBox(outcome, kOkOnly), IDOK));
    ExpectEndsWithZero();
  }

  e2e::TempDir work_;
  LocalAppData app_data_;
  Process app_;
  HWND window_ = nullptr;
};

}  // namespace e2e::utility
