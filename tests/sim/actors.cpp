/*
 * Plays the three kinds of actor in a simulated world. Each function builds a SimPlatform of its
 * own for its actor number, and the actors meet only through the World they are given. The
 * controller and the repairs are called as they are, while the application is modelled here as a
 * loop over the state code. Its delays come from the world and pass through the platform's Sleep.
 */
#include "tests/sim/actors.h"

#include <sstream>
#include <vector>

#include "common/launch_record.h"
#include "controller/dispatch.h"
#include "controller/params.h"
#include "tests/sim/sim_platform.h"
#include "tests/sim/world.h"
#include "utility/commands.h"

namespace drvn::sim {

void RunControllerActor(World& world, int actor, const std::string& command_line) {
  SimPlatform platform(world, actor, command_line);
  RunController(platform, CommandTail(command_line));
}

void RunUtilityActor(World& world, int actor, const UtilityPlan& plan) {
  SimPlatform platform(world, actor, "");
  // Only a number to hand to the repairs as their owner window; no window is created here.
  constexpr WindowHandle kWindow = 1;
  for (Repair repair : plan.repairs) {
    After after = After::kStayOpen;
    switch (repair) {
      case Repair::kRelease:
        after = ReleaseResidency(platform, kWindow);
        break;
      case Repair::kReset:
        after = ResetControlData(platform, kWindow);
        break;
      case Repair::kDelete:
        after = DeleteSettings(platform, kWindow);
        break;
      case Repair::kForceDelete:
        after = ForceDeleteSettings(platform, kWindow);
        break;
    }
    if (after == After::kClose) return;
    platform.Sleep(3000);  // the user reads the window again
  }
}

void RunApplication(World& world, int actor, bool started, const std::string& tail) {
  SimPlatform platform(world, actor, "");
  // Drawn once, so an instance keeps its answer and poll times for life; the processing time is
  // drawn anew for each request.
  const World::AppTraits traits = world.DrawAppTraits(started);
  auto set = [&](const char* code) {
    WriteValueCreating(platform, kKeyPath, kStateValue, kRoot, code);
  };
  auto read = [&](const char* name) { return ReadValueIfPresent(platform, kKeyPath, name, kRoot); };
  if (started) {
    std::vector<std::string> request;
    std::istringstream words(tail);
    for (std::string word; words >> word;) request.push_back(word);
    const bool has_request = request.size() == 3;
    // Nothing is written before this delay ends, so until then the application leaves the record
    // as it found it.
    platform.Sleep(static_cast<unsigned>(traits.answer_ms));
    if (has_request) {
      // The last argument tells a request from the command line (true) from one read in the record
      // (false).
      world.TakeUp(actor, request[0], request[1], request[2], true);
    }
    if (traits.non_resident) {
      set(kCodeRunning);
      platform.Sleep(static_cast<unsigned>(traits.run_ms));
      set(kCodeEnded);
      return;
    }
    if (has_request) {
      set(kCodeRunning);
      platform.Sleep(static_cast<unsigned>(world.DrawProcessing()));
    }
    set(kCodeResident);
  }
  // An instance that was already running comes straight here and writes no code first. Codes other
  // than the two handled below just lead to the next poll.
  for (;;) {
    platform.Sleep(static_cast<unsigned>(traits.poll_ms));
    const std::string code = read(kStateValue);
    if (code == kCodePending) {
      const std::string execno = read(kExecNoValue);
      const std::string url = read(kUrlValue);
      const std::string cache = read(kCacheNameValue);
      // The code changes only after the take-up, so the record shows the request as pending until
      // all three values have been read.
      world.TakeUp(actor, execno, url, cache, false);
      set(kCodeRunning);
      platform.Sleep(static_cast<unsigned>(world.DrawProcessing()));
      set(kCodeResident);
    } else if (code == kCodeReleasing) {
      set(kCodeEnded);
      // The only way out for a resident instance; without a release it polls on.
      return;
    }
  }
}

}  // namespace drvn::sim
