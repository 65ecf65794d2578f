// A guided run of both programs for scripts/run.sh (a test fixture, never
// shipped): the resident stand-in goes resident, DrvnController hands it a
// launch request, DrvnUtility shows the resident state and releases residency,
// and the stand-in ends. Each step prints one line; a step that does not turn
// out as expected prints why and the tour ends with exit code 1.
//
// Command line: <folder> [<screenshot folder>]
// The folder holds DrvnController.exe, DrvnUtility.exe and
// DrvnResidentStandIn.exe, and is the programs' current directory. With a
// screenshot folder, every window shown is saved there as a BMP file.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/e2e/expected_texts.h"
#include "tests/e2e/ui_automation.h"
#include "tests/load/resident_log.h"

namespace {

using e2e::milliseconds;
namespace text = e2e::text;

// Long enough for a person watching the display to read each window.
constexpr milliseconds kPause{1500};

// The request handed over, and what the stand-in must read back: the URL with
// its "/" again (the controller stores them as "\"), the file-name part only.
constexpr char kExecNo[] = "1";
constexpr char kUrl[] = "http://example.com/catalog/item42";
constexpr char kCachePath[] = "C:\\Users\\demo\\Cache Files\\item42.dat";
constexpr char kCacheName[] = "item42.dat";

void Say(const std::string& line) {
  std::printf("run: %s\n", line.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& why) {
  Say("FAILED: " + why);
  return 1;
}

std::string RockData() {
  return e2e::reg::ReadText(e2e::reg::kNode, "rockdata").value_or("(missing)");
}

class Tour {
 public:
  Tour(const std::string& dir, const std::string& shots) : dir_(dir), shots_(shots) {}

  int Run() {
    e2e::reg::DeleteTree(e2e::reg::kNode);
    const std::string log_path = dir_ + "\\resident.log";
    DeleteFileA(log_path.c_str());
    e2e::Process resident =
        e2e::Start(dir_ + "\\DrvnResidentStandIn.exe", "\"" + log_path + "\" 120000", dir_);
    if (!resident || !e2e::PollFor(milliseconds(20000), [] { return RockData() == "2"; }))
      return Fail("the stand-in did not go resident");
    Say("1/5 the stand-in main application is resident (rockdata " + RockData() + ")");

    // The controller: no box, exit code 0, and the request arrives whole.
    const std::string tail = std::string(kExecNo) + " " + kUrl + " \"" + kCachePath + "\"";
    e2e::Process controller = e2e::Start(dir_ + "\\DrvnController.exe", tail, dir_);
    if (!controller) return Fail("DrvnController.exe did not start");
    if (HWND box = e2e::WaitMessageBox(controller.pid(), "", milliseconds(3000)))
      return Fail("DrvnController showed a box: " + e2e::ReadMessageBox(box).text);
    if (controller.Wait(milliseconds(20000)) != 0u)
      return Fail("DrvnController did not end with 0");
    load::ResidentLog log;
    const bool taken = e2e::PollFor(milliseconds(10000), [&] {
      log = load::ParseResidentLog(e2e::ReadFileBytes(log_path).value_or(""));
      return !log.requests.empty();
    });
    if (!taken) return Fail("the stand-in took up no request");
    const load::TakenRequest expected{kExecNo, kUrl, kCacheName};
    if (log.requests.size() != 1 || log.requests[0] != expected)
      return Fail("the stand-in took up something else than the request");
    Say(std::string("2/5 DrvnController ") + tail + " -> the stand-in took up execno " + kExecNo +
        ", URL " + kUrl + ", cache " + kCacheName + ": intact");

    // The utility shows the resident state; its release ends the stand-in.
    e2e::Process utility = e2e::Start(dir_ + "\\DrvnUtility.exe", "", dir_);
    HWND window = utility ? e2e::FindMainWindow(utility.pid(), text::kUtilityTitle) : nullptr;
    if (!window) return Fail("DrvnUtility showed no window");
    std::this_thread::sleep_for(kPause);
    const std::string state = e2e::WindowText(GetDlgItem(window, kLabelState));
    Shot(window, "utility.bmp");
    if (state != text::kLabelResident) return Fail("DrvnUtility shows: " + state);
    Say("3/5 DrvnUtility shows the state: " + state);

    e2e::ClickButton(GetDlgItem(window, kEscStation));
    if (!Answer(utility.pid(), text::kConfirmRelease, IDYES, "utility-confirm.bmp") ||
        !Answer(utility.pid(), text::kReleased, IDOK, "utility-released.bmp")) {
      return Fail("the release went otherwise: " + failure_);
    }
    if (utility.Wait() != 0u) return Fail("DrvnUtility did not end with 0");
    Say(std::string("4/5 DrvnUtility released residency: ") + text::kReleased);

    if (!resident.Wait(milliseconds(20000))) return Fail("the stand-in did not end");
    log = load::ParseResidentLog(e2e::ReadFileBytes(log_path).value_or(""));
    if (log.end_reason != load::kEndReleased) return Fail("the stand-in ended: " + log.end_reason);
    Say("5/5 the stand-in main application released residency and ended (rockdata " + RockData() +
        ")");
    return 0;
  }

 private:
  // The utility's control IDs (utility/main.h).
  static constexpr int kEscStation = 101;
  static constexpr int kLabelState = 111;

  // Waits for the utility's next box, checks its text and presses button.
  bool Answer(DWORD pid, const char* expected, int button, const char* shot) {
    HWND box = e2e::WaitMessageBox(pid, text::kUtilityTitle);
    if (!box) {
      failure_ = "no box";
      return false;
    }
    std::this_thread::sleep_for(kPause);
    Shot(box, shot);
    const std::string shown = e2e::ReadMessageBox(box).text;
    if (shown != expected) {
      failure_ = "a box saying " + shown;
      return false;
    }
    return e2e::PressBoxButton(box, button) && e2e::WaitClosed(box);
  }

  void Shot(HWND window, const char* name) {
    if (!shots_.empty()) e2e::SaveScreenshot(window, shots_ + "\\" + name);
  }

  std::string dir_, shots_, failure_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: DrvnDemoTour <folder> [<screenshot folder>]\n");
    return 2;
  }
  return Tour(e2e::DosPath(argv[1]), argc > 2 ? e2e::DosPath(argv[2]) : "").Run();
}
