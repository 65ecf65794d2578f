#include "controller/dispatch.h"

#include "common/launch_record.h"
#include "controller/handover.h"
#include "controller/messages.h"

namespace drvn {
namespace {

inline constexpr char kProgramFile[] = "\\Dravenel.exe";

void ShowMessage(Platform& platform, const char* text, unsigned icon) {
  platform.ShowMessage(0, text, kControllerTitle, kMbOk | icon);
}

// The message first, the reset after the user has closed it; the write's
// result is not looked at.
void ReportInvalidAndReset(Platform& platform) {
  ShowMessage(platform, kMsgControlDataInvalid, kMbIconError);
  WriteValueCreating(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
}

// At a drive root the current directory ends in "\", so the path holds a
// doubled backslash; the file functions accept it.
void StartMainApplication(Platform& platform, const std::string& command_tail) {
  const std::string path = platform.CurrentDir() + kProgramFile;
  if (platform.FileExists(path)) {
    platform.ShellOpen(path, command_tail);
  } else {
    ShowMessage(platform, kMsgProgramMissing, kMbIconError);
  }
}

void Dispatch(Platform& platform, const std::string& code, const std::string& command_tail) {
  if (IsNotObtained(code)) {
    ReportInvalidAndReset(platform);
  } else if (IsCode(platform, code, kCodeEnded)) {
    StartMainApplication(platform, command_tail);
  } else if (IsCode(platform, code, kCodeResident)) {
    HandOverRequest(platform);
  } else if (IsCode(platform, code, kCodeRunning)) {
    ShowMessage(platform, kMsgAlreadyRunning, kMbIconWarning);
  } else if (IsCode(platform, code, kCodeReleasing)) {
    ShowMessage(platform, kMsgReleasing, kMbIconWarning);
  } else {
    ReportInvalidAndReset(platform);
  }
}

}  // namespace

int RunController(Platform& platform, const std::string& command_tail) {
  const std::string code = ReadValueSeeding(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
  try {
    Dispatch(platform, code, command_tail);
  } catch (...) {
    // A box that cannot be shown either leaves nothing more to do.
    try {
      ShowMessage(platform, kMsgControlException, kMbIconError);
    } catch (...) {
    }
  }
  return 0;
}

}  // namespace drvn
