// Counts the registry opens (OpenKey and KeyExists on a registry object) of one
// run of each main path of both programs, on the in-memory registry, and
// prints them with the value writes as a Markdown table, beside what the
// turn's board costs: the Win32 platform opens the boards' key once, at its
// first wait for the lock, and reads and writes one value for each look and
// announcement.
//
// Each path is checked for its outcome, so that a count always belongs to the
// path it names. Exit code 0 when every path was reached, else 1 (the table is
// printed either way, with the stray paths marked).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/launch_record.h"
#include "controller/dispatch.h"
#include "controller/params.h"
#include "tests/support/fake_platform.h"
#include "utility/commands.h"
#include "utility/state.h"

namespace {

using drvn::test::FakePlatform;

constexpr char kControllerPath[] = "\"C:\\Program Files\\Dravenel\\DrvnController.exe\"";
constexpr char kHandoverArguments[] =
    " 1 http://example.com/dravenel/page.html C:\\Dravenel\\cache\\page.dat";

struct Path {
  const char* program;
  const char* name;
  // Stages the record (and files) before the run.
  std::function<void(FakePlatform&)> stage;
  // Runs the path; true when it took the path it names.
  std::function<bool(FakePlatform&)> run;
};

void StageCode(FakePlatform& platform, const char* code) {
  platform.store.SetString(drvn::kKeyPath, drvn::kStateValue, code);
}

std::string StateCode(const FakePlatform& platform) {
  return platform.store.GetString(drvn::kKeyPath, drvn::kStateValue).value_or("<none>");
}

void StageProgramFile(FakePlatform& platform) {
  platform.files.insert(platform.current_dir + "\\Dravenel.exe");
}

// The started main application reports "3" (handling the request it was
// started with) during the controller's first pause after the start, and "2"
// (ready for requests) during the second, which ends the controller's wait.
void AnswerTheStart(FakePlatform& platform) {
  platform.on_sleep = [&platform] {
    if (!platform.starts.empty()) StageCode(platform, platform.sleeps.size() == 1 ? "3" : "2");
  };
}

bool Started(const FakePlatform& platform) {
  return platform.starts.size() == 1 && platform.sleeps.size() == 2 && StateCode(platform) == "2";
}

bool RunController(FakePlatform& platform) {
  return drvn::RunController(platform, drvn::CommandTail(platform.command_line)) == 0;
}

std::vector<Path> Paths() {
  return {
      {"DrvnController",
       "no node (node created, \"1\" seeded, main application started, \"3\" at the first look "
       "after its start, \"2\" at the second)",
       [](FakePlatform& p) {
         StageProgramFile(p);
         AnswerTheStart(p);
       },
       [](FakePlatform& p) { return RunController(p) && Started(p); }},
      {"DrvnController",
       "state \"1\", main application started, \"3\" at the first look after its start, \"2\" at "
       "the second",
       [](FakePlatform& p) {
         StageCode(p, "1");
         StageProgramFile(p);
         AnswerTheStart(p);
       },
       [](FakePlatform& p) { return RunController(p) && Started(p); }},
      {"DrvnController",
       "state \"2\", handover of three arguments, taken up by the second look at the state code",
       [](FakePlatform& p) {
         StageCode(p, "2");
         p.command_line = std::string(kControllerPath) + kHandoverArguments;
         // The resident instance takes the request up during the first pause.
         p.on_sleep = [&p] { StageCode(p, "2"); };
       },
       [](FakePlatform& p) {
         return RunController(p) && p.messages.empty() && p.sleeps.size() == 1 &&
                p.store.GetString(drvn::kKeyPath, drvn::kExecNoValue) == "1";
       }},
      {"DrvnController", "state \"3\", warning only", [](FakePlatform& p) { StageCode(p, "3"); },
       [](FakePlatform& p) {
         return RunController(p) && p.messages.size() == 1 && StateCode(p) == "3";
       }},
      {"DrvnController", "invalid state, message and reset to \"1\"",
       [](FakePlatform& p) { StageCode(p, "x"); },
       [](FakePlatform& p) {
         return RunController(p) && p.messages.size() == 1 && StateCode(p) == "1";
       }},
      {"DrvnUtility", "start-up state check (state \"1\")",
       [](FakePlatform& p) { StageCode(p, "1"); },
       [](FakePlatform& p) {
         const drvn::StateDisplay display = drvn::CheckState(p, drvn::kStartupSuffix);
         return display.del_reg && !display.esc_station;
       }},
      {"DrvnUtility", "release residency (state \"2\" -> \"4\")",
       [](FakePlatform& p) { StageCode(p, "2"); },
       [](FakePlatform& p) {
         return drvn::ReleaseResidency(p, 0) == drvn::After::kClose && StateCode(p) == "4";
       }},
      {"DrvnUtility", "reset control data (state \"3\" -> \"1\")",
       [](FakePlatform& p) { StageCode(p, "3"); },
       [](FakePlatform& p) {
         return drvn::ResetControlData(p, 0) == drvn::After::kClose && StateCode(p) == "1";
       }},
      {"DrvnUtility", "delete settings (state \"1\", node deleted)",
       [](FakePlatform& p) { StageCode(p, "1"); },
       [](FakePlatform& p) {
         return drvn::DeleteSettings(p, 0) == drvn::After::kClose &&
                !p.store.HasKey(drvn::kKeyPath);
       }},
      {"DrvnUtility", "forced deletion (state \"2\", node deleted)",
       [](FakePlatform& p) { StageCode(p, "2"); },
       [](FakePlatform& p) {
         return drvn::ForceDeleteSettings(p, 0) == drvn::After::kClose &&
                !p.store.HasKey(drvn::kKeyPath);
       }},
  };
}

}  // namespace

int main() {
  bool all_reached = true;
  std::printf("| Program | Path | Registry opens | Value writes | Board key opens | Board reads "
              "| Board writes |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (const Path& path : Paths()) {
    FakePlatform platform;
    path.stage(platform);
    const int opens_before = platform.store.key_opens();
    const size_t writes_before = platform.store.write_log().size();
    const bool reached = path.run(platform);
    all_reached = all_reached && reached;
    std::printf("| %s | %s%s | %d | %zu | %d | %d | %zu |\n", path.program, path.name,
                reached ? "" : " **(path not reached)**", platform.store.key_opens() - opens_before,
                platform.store.write_log().size() - writes_before,
                platform.lock_requests.empty() ? 0 : 1, platform.board_reads,
                platform.board_writes.size());
  }
  return all_reached ? 0 : 1;
}
