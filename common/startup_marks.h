// Marks of the steps of a window program's start-up and end, for the
// benchmark's per-step times. Only a build with DRVN_STARTUP_MARKS defined
// (bench/CMakeLists.txt) records them; in every other build, the shipped
// programs included, DRVN_STARTUP_MARK expands to nothing.
//
// A marked build writes the performance counter at each step into slot
// `step` of the named shared memory kStartupMarksName, which the benchmark
// creates before it starts the program; without it the marks are dropped.
#pragma once

namespace drvn {

enum StartupStep : int {
  kStepEntered = 0,      // the entry point has been reached
  kStepSingleInstance,   // the single-instance check is done
  kStepCommonControls,   // the common controls are initialised
  kStepWindowCreated,    // the main window exists, hidden
  kStepControlsCreated,  // its twelve controls exist, laid out, with their font
  kStepStateShown,       // the start-up state check has set the controls
  kStepShown,            // the window is shown and painted
  kStepTooltips,         // the tooltips are added
  kStepLoopEnded,        // the window is gone and the message loop has ended
  kStepExiting,          // the mutex is released: the entry point returns
  kStartupStepCount
};

inline constexpr char kStartupMarksName[] = "Local\\DrvnStartupMarks";

}  // namespace drvn

#ifdef DRVN_STARTUP_MARKS
namespace drvn {
void StartupMark(StartupStep step);
}  // namespace drvn
#define DRVN_STARTUP_MARK(step) ::drvn::StartupMark(::drvn::step)
#else
#define DRVN_STARTUP_MARK(step) ((void)0)
#endif
