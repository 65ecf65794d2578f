// DrvnController end to end: the real program, run in a temporary working
// directory against the registry of the Wine prefix, with the stand-in
// Dravenel.exe recording how it was started.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/emulation.h"
#include "tests/e2e/expected_texts.h"
#include "tests/e2e/test_programs.h"
#include "tests/e2e/ui_automation.h"

namespace {

using e2e::IconKind;
using e2e::Process;
using e2e::reg::RawValue;
using Record = std::map<std::string, RawValue>;

// The programs under test and the texts they show.
using e2e::ControllerExe;
using e2e::StandInExe;
using e2e::text::kAlreadyRunning;
using e2e::text::kControlDataFailed;
using e2e::text::kControllerTitle;
using e2e::text::kParametersFailed;
using e2e::text::kProgramMissing;
using e2e::text::kReleasing;

// A REG_SZ value as stored with its terminator.
RawValue Sz(const std::string& text) { return {REG_SZ, text + '\0'}; }

Record Node() { return e2e::reg::Values(e2e::reg::kNode); }

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e::reg::DeleteTree(e2e::reg::kNode));
    log_ = work_.path() + "\\stand_in.log";
    ASSERT_TRUE(SetEnvironmentVariableA(e2e::kStandInLogVariable, log_.c_str()));
  }
  void TearDown() override { e2e::reg::DeleteTree(e2e::reg::kNode); }

  // Puts the stand-in where the controller looks for the main application.
  void InstallProgram(const std::string& dir) {
    ASSERT_TRUE(e2e::CopyTo(StandInExe(), dir + "\\Dravenel.exe")) << dir;
  }

  void SetRecord(const Record& record) {
    for (const auto& [name, value] : record)
      ASSERT_TRUE(e2e::reg::SetRaw(e2e::reg::kNode, name, value.type, value.bytes)) << name;
  }

  Process Run(const std::string& tail) { return Run(ControllerExe(), tail, work_.path()); }
  Process Run(const std::string& exe, const std::string& tail, const std::string& dir) {
    Process process = e2e::Start(exe, tail, dir);
    EXPECT_TRUE(process) << "cannot start " << exe;
    return process;
  }

  // The controller ends by itself, with no box, and exit code 0.
  void ExpectEndsWithoutBox(Process& process) {
    const std::optional<DWORD> code = process.Wait();
    ASSERT_TRUE(code) << "still running; " << ShownBox(process);
    EXPECT_EQ(*code, 0u);
  }

  static std::string Windows(const Process& process) {
    std::string out;
    for (HWND w : e2e::TopWindows(process.pid()))
      out += "window " + e2e::ClassName(w) + " \"" + e2e::WindowText(w) + "\"; ";
    return out;
  }

  static std::string ShownBox(const Process& process) {
    HWND box = e2e::WaitMessageBox(process.pid(), "", e2e::milliseconds(0));
    return box ? "box: " + e2e::ReadMessageBox(box).text : "no box";
  }

  // The controller shows exactly this box; while_shown runs while it is up.
  // After OK the controller ends with exit code 0.
  void ExpectBox(Process& process, const char* text, IconKind icon,
                 const std::function<void()>& while_shown = {}) {
    HWND box = e2e::WaitMessageBox(process.pid(), "");
    ASSERT_NE(box, nullptr) << "no box; " << Windows(process) << "exit code "
                            << process.Wait(e2e::milliseconds(0)).value_or(~0u);
    const e2e::MessageBoxInfo info = e2e::ReadMessageBox(box);
    EXPECT_EQ(info.title, kControllerTitle);
    EXPECT_EQ(info.text, text);
    EXPECT_STREQ(e2e::ToString(info.icon), e2e::ToString(icon));
    EXPECT_EQ(info.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(info.owner, nullptr);
    if (while_shown) while_shown();
    ASSERT_TRUE(e2e::PressBoxButton(box, IDOK));
    const std::optional<DWORD> code = process.Wait();
    ASSERT_TRUE(code) << "still running after OK";
    EXPECT_EQ(*code, 0u);
  }

  std::vector<e2e::StandInRecord> Starts() { return e2e::ReadStandInLog(log_); }

  e2e::TempDir work_;
  std::string log_;
};

// ---------------------------------------------------------------------------
// No node, or a node without a state code: seeded with "1", then code "1".

TEST_F(ControllerTest, MissingNodeIsCreatedAndProgramStarted) {
  InstallProgram(work_.path());
  Process controller = Run("");
  ExpectEndsWithoutBox(controller);

  const auto starts = e2e::WaitStandInLog(log_, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(e2e::CommandLineTail(starts[0].command_line), "");
  EXPECT_EQ(starts[0].current_dir, work_.path());
  EXPECT_EQ(Node(), (Record{{"rockdata", Sz("1")}}));
}

TEST_F(ControllerTest, MissingNodeIsCreatedAndMissingProgramReported) {
  Process controller = Run("");
  ExpectBox(controller, kProgramMissing, IconKind::kError);
  EXPECT_EQ(Node(), (Record{{"rockdata", Sz("1")}}));
}

TEST_F(ControllerTest, MissingStateIsSeededAndOtherDataKept) {
  const Record others{{"setting", Sz("keep")}, {"number", {REG_DWORD, std::string("\7\0\0\0", 4)}}};
  SetRecord(others);
  ASSERT_TRUE(e2e::reg::SetString(std::string(e2e::reg::kNode) + "\\stock", "a", "b"));
  InstallProgram(work_.path());
  Process controller = Run("");
  ExpectEndsWithoutBox(controller);

  EXPECT_EQ(e2e::WaitStandInLog(log_, 1).size(), 1u);
  Record expected = others;
  expected["rockdata"] = Sz("1");
  EXPECT_EQ(Node(), expected);
  EXPECT_EQ(e2e::reg::SubKeys(e2e::reg::kNode), std::vector<std::string>{"stock"});
}

// ---------------------------------------------------------------------------
// Code "1": start the program in the current directory with the tail as it is.

TEST_F(ControllerTest, EndedStartsProgramWithTailUnchanged) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "needs the Japanese code page (932); this system's ANSI code page is "
                 << GetACP();
  }
  const std::string tails[] = {
      "",
      "1 http://example.com/a/b C:\\cache\\page.dat",
      "3 \"http://h/x y\" \"C:\\My Cache\\\x95\x5C\"\tmore  \"open",
      "a\\\" \"\" x",
  };
  SetRecord({{"rockdata", Sz("1")}, {"execno", Sz("2")}});
  const Record before = Node();
  InstallProgram(work_.path());
  for (size_t i = 0; i < std::size(tails); ++i) {
    SCOPED_TRACE(e2e::Escaped(tails[i]));
    Process controller = Run(tails[i]);
    ExpectEndsWithoutBox(controller);
    const auto starts = e2e::WaitStandInLog(log_, i + 1);
    ASSERT_EQ(starts.size(), i + 1);
    EXPECT_EQ(e2e::Escaped(e2e::CommandLineTail(starts[i].command_line)), e2e::Escaped(tails[i]))
        << e2e::Escaped(starts[i].command_line);
    EXPECT_EQ(starts[i].current_dir, work_.path());
    EXPECT_EQ(Node(), before);
  }
}

TEST_F(ControllerTest, EndedWithProgramMissingOrNotAFileReportsIt) {
  SetRecord({{"rockdata", Sz("1")}});
  {
    SCOPED_TRACE("no Dravenel.exe");
    Process controller = Run("1 u c");
    ExpectBox(controller, kProgramMissing, IconKind::kError);
  }
  {
    SCOPED_TRACE("a folder named Dravenel.exe");
    ASSERT_TRUE(CreateDirectoryA((work_.path() + "\\Dravenel.exe").c_str(), nullptr));
    Process controller = Run("");
    ExpectBox(controller, kProgramMissing, IconKind::kError);
  }
  {
    SCOPED_TRACE("Dravenel.exe beside the controller, not in the current directory");
    e2e::TempDir install;
    const std::string controller_copy = install.path() + "\\DrvnController.exe";
    ASSERT_TRUE(e2e::CopyTo(ControllerExe(), controller_copy));
    InstallProgram(install.path());
    e2e::TempDir elsewhere;
    Process controller = Run(controller_copy, "", elsewhere.path());
    ExpectBox(controller, kProgramMissing, IconKind::kError);
  }
  EXPECT_EQ(Node(), (Record{{"rockdata", Sz("1")}}));
  EXPECT_TRUE(Starts().empty());
}

TEST_F(ControllerTest, EndedAtDriveRootStartsProgramThere) {
  char windows_dir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows_dir, MAX_PATH), 2u);
  const std::string root = std::string(windows_dir, 2) + "\\";  // "C:\"
  const std::string program = root + "Dravenel.exe";
  ASSERT_TRUE(e2e::CopyTo(StandInExe(), program));
  struct Remove {
    std::string path;
    ~Remove() { DeleteFileA(path.c_str()); }
  } remove{program};

  SetRecord({{"rockdata", Sz("1")}});
  Process controller = Run(ControllerExe(), "x", root);
  ExpectEndsWithoutBox(controller);
  const auto starts = e2e::WaitStandInLog(log_, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(e2e::CommandLineTail(starts[0].command_line), "x");
  EXPECT_EQ(starts[0].current_dir, root);
}

// ---------------------------------------------------------------------------
// "0" and texts that are no state code: the box first, then the reset to "1".

TEST_F(ControllerTest, UnusableStateIsReportedThenReset) {
  const RawValue states[] = {
      Sz("0"),
      Sz(""),
      Sz(" 1"),
      Sz("01"),
      Sz("\x82\x50"),  // full-width digit one
      {REG_DWORD, std::string("\1\0\0\0", 4)},
  };
  InstallProgram(work_.path());
  for (const RawValue& state : states) {
    SCOPED_TRACE(e2e::reg::ToString(state));
    SetRecord({{"rockdata", state}, {"execno", Sz("3")}});
    Process controller = Run("");
    ExpectBox(controller, kControlDataFailed, IconKind::kError, [&] {
      EXPECT_EQ(e2e::reg::ReadRaw(e2e::reg::kNode, "rockdata"), state)
          << "written before the box was closed";
    });
    EXPECT_EQ(Node(), (Record{{"rockdata", Sz("1")}, {"execno", Sz("3")}}));
  }
  EXPECT_TRUE(Starts().empty());
}

// While the box is open the main application comes up and reports "3", or
// another program sets a code: closing the box leaves it. A text that is
// still no state code is reset.
TEST_F(ControllerTest, CodeSetWhileTheBoxIsOpenStays) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "3"}, {"2", "2"}, {"1", "1"}, {"x", "1"}};
  InstallProgram(work_.path());
  for (const auto& [set, expected] : cases) {
    SCOPED_TRACE(set);
    SetRecord({{"rockdata", Sz("0")}, {"execno", Sz("3")}});
    Process controller = Run("");
    ExpectBox(controller, kControlDataFailed, IconKind::kError, [&, set = set] {
      ASSERT_TRUE(e2e::reg::SetString(e2e::reg::kNode, "rockdata", set));
    });
    EXPECT_EQ(Node(), (Record{{"rockdata", Sz(expected)}, {"execno", Sz("3")}}));
  }
  EXPECT_TRUE(Starts().empty());
}

TEST_F(ControllerTest, NodeThatCannotBeWrittenIsReportedAndLeftAlone) {
  const Record record{{"rockdata", Sz("3")}, {"execno", Sz("1")}};
  SetRecord(record);
  e2e::reg::ReadOnlyGuard read_only(e2e::reg::kNode);
  ASSERT_TRUE(read_only.ok());
  InstallProgram(work_.path());
  Process controller = Run("1 u c");
  ExpectBox(controller, kControlDataFailed, IconKind::kError);
  EXPECT_EQ(Node(), record);
  EXPECT_TRUE(Starts().empty());
}

// ---------------------------------------------------------------------------
// Codes "3" and "4": a warning, nothing else.

TEST_F(ControllerTest, RunningOrReleasingOnlyWarns) {
  const std::pair<const char*, const char*> cases[] = {{"3", kAlreadyRunning}, {"4", kReleasing}};
  InstallProgram(work_.path());
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const Record record{{"rockdata", Sz(code)}, {"execno", Sz("0")}, {"paramurl", Sz("empty")}};
    SetRecord(record);
    Process controller = Run("1 http://h/p c.dat");
    ExpectBox(controller, text, IconKind::kWarning);
    EXPECT_EQ(Node(), record);
  }
  EXPECT_TRUE(Starts().empty());
}

// ---------------------------------------------------------------------------
// Code "2": hand the three arguments over to the resident instance.

const Record kResidentRecord{{"rockdata", Sz("2")},
                             {"execno", Sz("0")},
                             {"paramurl", Sz("empty")},
                             {"localcachename", Sz("empty")}};

TEST_F(ControllerTest, ResidentTakesOverGoodArguments) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "needs the Japanese code page (932); this system's ANSI code page is "
                 << GetACP();
  }
  struct Case {
    std::string tail, exec_no, url, cache_name;
  };
  const Case cases[] = {
      {"1 http://example.com/a/b/c.html C:\\Temp\\cache\\page.dat", "1",
       "http:\\\\example.com\\a\\b\\c.html", "page.dat"},
      {"3 \"http://h/x y/z\" \"C:\\My Cache\\f 1.txt\"", "3", "http:\\\\h\\x y\\z", "f 1.txt"},
      {"2 a\\b\\c name.dat", "2", "a\\b\\c", "name.dat"},
      {"1 u C:\\dir\\", "1", "u", ""},
      {"1 u D:x/y.dat", "1", "u", "x/y.dat"},
      {"1 \"http://a\\\" b", "1", "http:\\\\a\\", "b"},
      {"\"\" \"\"2\t\"u\"\x01\"\"c", "2", "u", "c"},
      {"2 http://h/\x95\x5C C:\\cache\\\x95\x5C", "2", "http:\\\\h\\\x95\x5C", "\x95\x5C"},
      {"3 u \x83\x4C\x83\x83\x83\x62\x83\x56\x83\x85\\\x95\x5C\x8E\xA6.dat", "3", "u",
       "\x95\x5C\x8E\xA6.dat"},
  };
  InstallProgram(work_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(e2e::Escaped(c.tail));
    SetRecord(kResidentRecord);
    Process controller = Run(c.tail);
    ExpectEndsWithoutBox(controller);
    const Record expected{{"rockdata", Sz("1")},
                          {"execno", Sz(c.exec_no)},
                          {"paramurl", Sz(c.url)},
                          {"localcachename", Sz(c.cache_name)}};
    EXPECT_EQ(Node(), expected);
  }
  EXPECT_TRUE(Starts().empty());
}

TEST_F(ControllerTest, ResidentRejectsBadArgumentsAndWritesNothing) {
  const std::string tails[] = {
      "", "1 u", "1 u c d", "0 u c", "4 u c", "1 0 c", "1 u 0", "1 \"\" c",
  };
  SetRecord(kResidentRecord);
  InstallProgram(work_.path());
  for (const std::string& tail : tails) {
    SCOPED_TRACE(e2e::Escaped(tail));
    Process controller = Run(tail);
    ExpectBox(controller, kParametersFailed, IconKind::kError);
    EXPECT_EQ(Node(), kResidentRecord);
  }
  EXPECT_TRUE(Starts().empty());
}

// ---------------------------------------------------------------------------
// DLLs planted in the main application's folder, where the controller is
// installed and started from: user32 and shell32, which our code loads, and
// imm32 and uxtheme, which user32 loads by name for a box, must come from the
// system directory whatever lies there. (Not checked for the utility under
// Wine: Wine takes a planted imm32 as user32's import before any code of ours
// runs, where Windows takes the known DLL, and resolves its system DLLs'
// delay-loaded imports, such as comctl32's uxtheme, by the default search
// order whatever the program has set.)

class PlantedDllTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    for (const char* dll : kPlanted) {
      ASSERT_TRUE(e2e::CopyTo(e2e::ExePath("DRVN_PLANTED_DLL", DRVN_PLANTED_DLL),
                              work_.path() + "\\" + dll + ".dll"));
    }
    // Wine loads its own system DLLs even where a search finds a file of that
    // name first. Told to prefer native files for the programs run here, it
    // takes the first one found, as Windows does for a DLL that is not a known
    // system DLL. (Wine reads WINEDLLOVERRIDES from the Unix environment only,
    // so the overrides go into the prefix's registry.)
    for (const char* program : kPrograms) {
      for (const char* dll : kPlanted)
        ASSERT_TRUE(e2e::reg::SetString(Overrides(program), dll, "native,builtin"));
    }
  }
  void TearDown() override {
    for (const char* program : kPrograms) e2e::reg::DeleteTree(kAppDefaults + std::string(program));
    ControllerTest::TearDown();
  }

  static constexpr const char* kPrograms[] = {"DrvnController.exe", "imports.exe"};
  static constexpr const char* kPlanted[] = {"user32", "shell32", "imm32", "uxtheme"};
  static constexpr char kAppDefaults[] = "Software\\Wine\\AppDefaults\\";
  static std::string Overrides(const char* program) {
    return kAppDefaults + std::string(program) + "\\DllOverrides";
  }

  // A copy of the program in the planted folder, started from there.
  Process RunInstalled(const std::string& exe, const std::string& name, const std::string& tail) {
    const std::string copy = work_.path() + "\\" + name;
    EXPECT_TRUE(e2e::CopyTo(exe, copy)) << exe;
    return Run(copy, tail, work_.path());
  }

  // The paths of the processes that loaded a planted DLL, one a line.
  std::string Loaders() const {
    return e2e::ReadFileBytes(work_.path() + "\\planted.log").value_or("");
  }
};

TEST_F(PlantedDllTest, OrdinaryImportsWouldLoadThem) {
  Process program = RunInstalled(
      e2e::ExePath("DRVN_ORDINARY_IMPORTS_EXE", DRVN_ORDINARY_IMPORTS_EXE), "imports.exe", "");
  if (!program.Wait()) program.Kill();
  EXPECT_NE(Loaders().find("imports.exe"), std::string::npos)
      << "no planted DLL was loaded, so the other cases here prove nothing";
}

// The same controller without its first step, the system-only DLL search:
// user32, loaded from the system directory for the box, then loads imm32 and
// uxtheme by name from the program's folder.
TEST_F(PlantedDllTest, ControllerWithTheDefaultSearchOrderWouldLoadThemForItsBox) {
  SetRecord({{"rockdata", Sz("3")}});
  Process controller = RunInstalled(
      e2e::ExePath("DRVN_CONTROLLER_DEFAULT_SEARCH_EXE", DRVN_CONTROLLER_DEFAULT_SEARCH_EXE),
      "DrvnController.exe", "");
  // The planted DLLs refuse to load; the box may or may not show after that.
  if (HWND box = e2e::WaitMessageBox(controller.pid(), "")) e2e::PressBoxButton(box, IDOK);
  if (!controller.Wait()) controller.Kill();
  EXPECT_NE(Loaders().find("DrvnController.exe"), std::string::npos)
      << "no planted DLL was loaded, so the controller cases here prove nothing";
}

TEST_F(PlantedDllTest, ControllerLoadsOnlyTheSystemCopies) {
  struct Case {
    const char* path;
    Record record;
    const char* tail;
    const char* box;  // a warning box, or none
    const char* state_after;
    bool starts_program;
  };
  const Case cases[] = {
      {"handover", kResidentRecord, "1 u c", nullptr, "1", false},
      {"start of the main application (shell32)", {{"rockdata", Sz("1")}}, "x", nullptr, "1", true},
      {"message box (user32, imm32, uxtheme)",
       {{"rockdata", Sz("3")}},
       "",
       kAlreadyRunning,
       "3",
       false},
  };
  InstallProgram(work_.path());
  size_t starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetRecord(c.record);
    Process controller = RunInstalled(ControllerExe(), "DrvnController.exe", c.tail);
    if (c.box) {
      ExpectBox(controller, c.box, IconKind::kWarning);
    } else {
      ExpectEndsWithoutBox(controller);
    }
    EXPECT_EQ(Loaders(), "");
    // The started stand-in puts its found code back after the controller has
    // ended; its log entry says it is done.
    if (c.starts_program) {
      ++starts;
      EXPECT_EQ(e2e::WaitStandInLog(log_, starts).size(), starts);
    }
    EXPECT_EQ(e2e::reg::ReadText(e2e::reg::kNode, "rockdata"), std::string(c.state_after));
  }
  EXPECT_EQ(Starts().size(), 1u);
}

// ---------------------------------------------------------------------------
// The stack protector of the shipped programs: an overrun of a guarded stack
// buffer ends the program at once, with the status Windows gives it, by
// fail-fast where the system offers it, which no handler of the program sees.

std::string StackOverrunExe() {
  return e2e::ExePath("DRVN_STACK_OVERRUN_EXE", DRVN_STACK_OVERRUN_EXE);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a handler of the overrunning program saw (the file it left), or
// nothing when it did not run.
std::optional<std::string> HandlerSaw(const e2e::TempDir& dir, const char* handler) {
  return e2e::ReadFileBytes(dir.path() + "\\" + handler);
}

TEST(StackProtectorTest, AnOverrunEndsTheProgramAtOnce) {
  const e2e::FailFastEnding ending = e2e::ExpectedFailFastEnding();
  e2e::TempDir dir;
  Process program = e2e::Start(StackOverrunExe(), "", dir.path());
  ASSERT_TRUE(program);
  const std::optional<DWORD> code = program.Wait();
  ASSERT_TRUE(code) << "still running";
  EXPECT_TRUE(FileExists(dir.path() + "\\started")) << "the overrun was not reached";
  EXPECT_FALSE(FileExists(dir.path() + "\\returned")) << "the overrun returned";
  if (!ending.handlers_see_illegal_instruction) {
    // STATUS_STACK_BUFFER_OVERRUN, from the fail-fast as from TerminateProcess.
    EXPECT_EQ(*code, 0xC0000409u) << "not ended as a stack buffer overrun";
    EXPECT_FALSE(HandlerSaw(dir, "vectored")) << "a vectored exception handler ran";
    EXPECT_FALSE(HandlerSaw(dir, "unhandled")) << "the unhandled-exception filter ran";
    return;
  }
  e2e::SayEmulated("the fail-fast ends as an illegal instruction at int 0x29, seen by the handlers");
  EXPECT_EQ(*code, ending.exit_code) << "not ended as the emulator ends int 0x29";
  EXPECT_EQ(HandlerSaw(dir, "vectored"), std::optional<std::string>("c000001d int29"));
  EXPECT_EQ(HandlerSaw(dir, "unhandled"), std::optional<std::string>("c000001d int29"));
}

// What the program raised when it ran under this process as its debugger.
struct DebuggedRun {
  std::vector<EXCEPTION_DEBUG_INFO> exceptions;  // all but the loader's breakpoint
  std::optional<DWORD> exit_code;                // nothing when it did not end in time
};

DebuggedRun RunUnderDebugger(const std::string& exe, const std::string& dir) {
  DebuggedRun run;
  std::string line = "\"" + exe + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, dir.c_str(), &startup, &info))
    return run;
  Process process(e2e::Handle(info.hProcess), info.dwProcessId);
  CloseHandle(info.hThread);
  const ULONGLONG deadline = GetTickCount64() + 3 * e2e::kDefaultWait.count();
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 50)) {
      const ULONGLONG now = GetTickCount64();
      if (now > deadline + e2e::kDefaultWait.count()) return run;
      if (now > deadline) TerminateProcess(process.handle(), 1);  // its exit event follows
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          run.exceptions.push_back(event.u.Exception);
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      default:
        break;
    }
    const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    if (ended && GetTickCount64() <= deadline) run.exit_code = event.u.ExitProcess.dwExitCode;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (ended) return run;
  }
}

// Windows Error Reporting records a fail-fast; a debugger sees it as the
// exception it raises, offered to no handler first (second chance only).
TEST(StackProtectorTest, AnOverrunIsReportedAsAFailFast) {
  e2e::TempDir dir;
  const DebuggedRun run = RunUnderDebugger(StackOverrunExe(), dir.path());
  ASSERT_TRUE(run.exit_code) << "not started, or still running";
  if (!e2e::DebuggedProcessesRun()) {
    e2e::SayEmulated("a debugged process cannot start, so there is no fail-fast to see");
    EXPECT_FALSE(FileExists(dir.path() + "\\started")) << "a debugged process ran: check it here";
    EXPECT_TRUE(run.exceptions.empty());
    return;
  }
  EXPECT_EQ(*run.exit_code, 0xC0000409u) << "not ended as a stack buffer overrun";
  std::ostringstream raised;
  std::vector<EXCEPTION_DEBUG_INFO> overruns;
  for (const EXCEPTION_DEBUG_INFO& e : run.exceptions) {
    const EXCEPTION_RECORD& record = e.ExceptionRecord;
    raised << std::hex << "code 0x" << record.ExceptionCode << ", first chance " << e.dwFirstChance
           << ", " << record.NumberParameters << " parameters; ";
    if (record.ExceptionCode == STATUS_STACK_BUFFER_OVERRUN) overruns.push_back(e);
  }
  if (!IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
    EXPECT_TRUE(overruns.empty()) << "no fail-fast on this system, yet raised: " << raised.str();
    return;
  }
  ASSERT_EQ(overruns.size(), 1u) << "no single fail-fast; raised: " << raised.str();
  const EXCEPTION_RECORD& record = overruns[0].ExceptionRecord;
  EXPECT_EQ(overruns[0].dwFirstChance, 0u) << "offered to the program's handlers first";
  EXPECT_NE(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE, 0u);
  ASSERT_GE(record.NumberParameters, 1u);
  EXPECT_EQ(record.ExceptionInformation[0], ULONG_PTR{FAST_FAIL_STACK_COOKIE_CHECK_FAILURE});
}

// The guard is seeded anew at each start, never left at its built-in value.
TEST(StackProtectorTest, TheGuardDiffersBetweenStarts) {
  std::vector<std::string> guards;
  for (int run = 0; run < 2; ++run) {
    e2e::TempDir dir;
    Process program = e2e::Start(StackOverrunExe(), "guard", dir.path());
    ASSERT_TRUE(program);
    ASSERT_EQ(program.Wait(), std::optional<DWORD>(0));
    const std::optional<std::string> guard = e2e::ReadFileBytes(dir.path() + "\\guard");
    ASSERT_TRUE(guard && !guard->empty());
    const unsigned long long value = std::stoull(*guard, nullptr, 16);
    EXPECT_NE(value, 0x2B992DDFull) << "not seeded";
    EXPECT_NE(value, 0ull) << "a zeroed stack slot would pass the check";
    guards.push_back(*guard);
  }
  EXPECT_NE(guards[0], guards[1]);
}

// ---------------------------------------------------------------------------
// The library's error raisers of the shipped programs: a misuse of the library
// raises the programs' own drvn::Error; only a real out-of-memory raises
// std::bad_alloc.

TEST(LibraryErrorTest, AMisuseRaisesTheProgramsErrorNotOutOfMemory) {
  constexpr DWORD kError = 10, kBadAlloc = 20;
  const std::pair<const char*, DWORD> cases[] = {
      {"string-at", kError},     {"string-reserve", kError}, {"string-null", kError},
      {"bitset-digits", kError}, {"array-length", kError},   {"allocate-too-much", kBadAlloc},
  };
  const std::string exe = e2e::ExePath("DRVN_LIBRARY_MISUSE_EXE", DRVN_LIBRARY_MISUSE_EXE);
  for (const auto& [name, expected] : cases) {
    e2e::TempDir dir;
    Process program = e2e::Start(exe, name, dir.path());
    ASSERT_TRUE(program) << name;
    // 10 drvn::Error, 20 std::bad_alloc, 30 another exception, 0 none.
    EXPECT_EQ(program.Wait(), std::optional<DWORD>(expected)) << name;
  }
}

}  // namespace
