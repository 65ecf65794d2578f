#include "controller/dispatch.h"

#include "common/diagnostic_account.h"
#include "common/launch_record.h"
#include "common/turn_ends.h"
#include "controller/handover.h"
#include "controller/messages.h"

namespace drvn {
namespace {

inline constexpr char kProgramFile[] = "\\Dravenel.exe";

// The message first, the reset after the user has closed it; the write's
// result is not looked at. The box is shown without the lock; the write is
// made with it taken again, and only when the code is still not a state
// code: while the box was open (often for minutes, behind other windows) the
// main application or another program may have answered, and a "1" over
// their "3" would let the next launch start a second copy.
void ReportInvalidAndReset(Platform& platform, RecordTurn& lock) {
  ShowControllerBox(platform, lock, kMsgControlDataInvalid, kMbIconError);
  if (lock.Take() != TurnTaken::kBusy &&
      !IsStateCode(platform, ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot)))
    WriteValueCreating(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
  lock.Release();
}

// At a drive root the current directory ends in "\", so the path holds a
// doubled backslash; the file functions accept it. A failed start is not
// reported. With the lock held, the start keeps it until the main
// application has answered and processed its request (common/turn_ends.h); the
// shell's own wait, should it block (a consent prompt), is covered by the
// first announcement, and the wait for the answer is a fresh turn.
void StartMainApplication(Platform& platform, RecordTurn& lock, const std::string& command_tail) {
  const std::string path = platform.CurrentDir() + kProgramFile;
  if (platform.FileExists(path)) {
    lock.HoldFor(kStartAnswerBoundMs);
    if (platform.ShellOpen(path, command_tail) && lock.held()) {
      lock.BeginNewTurn(kStartAnswerBoundMs);
      WaitWhilePending(platform, "the started application's answer", kStartAnswerBoundMs,
                       kStartPollMs);
      WaitWhileProcessing(platform, lock, kStartPollMs);
    }
    lock.Release();
  } else {
    ShowControllerBox(platform, lock, kMsgProgramMissing, kMbIconError);
  }
}

void Dispatch(Platform& platform, RecordTurn& lock, const std::string& code,
              const std::string& command_tail) {
  if (IsNotObtained(code)) {
    ReportInvalidAndReset(platform, lock);
  } else if (IsCode(platform, code, kCodeEnded)) {
    StartMainApplication(platform, lock, command_tail);
  } else if (IsCode(platform, code, kCodeResident)) {
    HandOverRequest(platform, lock);
  } else if (IsCode(platform, code, kCodeRunning)) {
    ShowControllerBox(platform, lock, kMsgAlreadyRunning, kMbIconWarning);
  } else if (IsCode(platform, code, kCodeReleasing)) {
    ShowControllerBox(platform, lock, kMsgReleasing, kMbIconWarning);
  } else {
    ReportInvalidAndReset(platform, lock);
  }
}

}  // namespace

void ShowControllerBox(Platform& platform, RecordTurn& lock, const char* text, unsigned icon) {
  ShowOutsideTurn(platform, lock, 0, text, kControllerTitle, kMbOk | icon);
}

int RunController(Platform& platform, const std::string& command_tail) {
  RecordTurn lock(platform);  // released on every path before the run ends
  try {
    // The queue ahead was still moving at the longest wait: the main
    // application is busy with other launches.
    if (lock.Take() == TurnTaken::kBusy) {
      ShowControllerBox(platform, lock, kMsgAlreadyRunning, kMbIconWarning);
      return 0;
    }
    const std::string code = ReadValueSeeding(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
    Dispatch(platform, lock, code, command_tail);
  } catch (...) {
    platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
    // A box that cannot be shown either leaves nothing more to do.
    try {
      ShowControllerBox(platform, lock, kMsgControlException, kMbIconError);
    } catch (...) {
    }
  }
  return 0;
}

}  // namespace drvn
