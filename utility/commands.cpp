#include "utility/commands.h"

#include <string>

#include "common/launch_record.h"
#include "common/registry.h"
#include "utility/backup.h"
#include "utility/messages.h"

namespace drvn {

namespace {

// Appended to the current directory; an ANSI path.
constexpr char kHelpFile[] = "\\Dravenel.chm";

void Show(Platform& platform, WindowHandle owner, const char* text, unsigned style) {
  platform.ShowMessage(owner, text, kUtilityTitle, style);
}

// Only the answer Yes confirms.
bool Confirmed(Platform& platform, WindowHandle owner, const char* text) {
  return platform.ShowMessage(owner, text, kUtilityTitle, kMbConfirm) == kIdYes;
}

// Writes "1" only where the node exists; creates nothing. False when not written.
bool WriteEndedCode(Platform& platform) {
  return WriteValueIfNodeExists(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
}

// The message comes first; the write follows once the user has closed it.
void ReportInvalidAndReset(Platform& platform, WindowHandle owner) {
  Show(platform, owner, kMsgControlDataResetting, kMbIconError);
  WriteEndedCode(platform);
}

// The node is open as the current key; it is deleted with everything below it,
// after a restorable copy has been saved where that can be done.
void DeleteOpenNode(Platform& platform, WindowHandle owner, Registry& reg) {
  SaveNodeCopy(platform, reg);
  if (reg.DeleteKey(kKeyPath)) {
    Show(platform, owner, kMsgDeleted, kMbIconInformation);
  } else {
    Show(platform, owner, kMsgDeleteFailed, kMbIconError);
  }
}

// The node is open as the current key; it is deleted only for code "1", else the
// message says why not. Raises RegistryError for a non-string state value that
// holds data.
void DeleteIfEnded(Platform& platform, WindowHandle owner, Registry& reg) {
  if (!reg.ValueExists(kStateValue)) {
    Show(platform, owner, kMsgNoControlData, kMbIconError);
    return;
  }
  const std::string code = reg.ReadString(kStateValue);
  if (IsNotObtained(code)) {
    Show(platform, owner, kMsgControlDataNotObtained, kMbIconError);
  } else if (IsCode(platform, code, kCodeEnded)) {
    DeleteOpenNode(platform, owner, reg);
  } else if (IsCode(platform, code, kCodeResident) || IsCode(platform, code, kCodeRunning) ||
             IsCode(platform, code, kCodeReleasing)) {
    Show(platform, owner, kMsgNotEnded, kMbIconInformation);
  } else {
    Show(platform, owner, kMsgInvalidControlData, kMbIconError);
  }
}

// Opens the node with full access on a registry object of its own and runs
// action on it; says why when the node is missing or cannot be opened. An error
// raised anywhere here is reported as the deletion's exception. The registry
// object is freed on return, after any message.
template <typename Action>
void WithOpenNode(Platform& platform, WindowHandle owner, Action action) {
  RegistryPtr reg;
  try {
    reg = platform.NewRegistry();
    reg->SetRootKey(kRoot);
    if (!reg->KeyExists(kKeyPath)) {
      Show(platform, owner, kMsgNoKey, kMbIconInformation);
    } else if (!reg->OpenKey(kKeyPath, false)) {
      Show(platform, owner, kMsgKeyOpenFailed, kMbIconError);
    } else {
      action(*reg);
      reg->CloseKey();
    }
  } catch (...) {
    Show(platform, owner, kMsgDeleteError, kMbIconError);
  }
}

}  // namespace

After ReleaseResidency(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgReleaseConfirm)) return After::kStayOpen;
  const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
  try {
    if (IsNotObtained(code)) {
      ReportInvalidAndReset(platform, owner);
    } else if (IsCode(platform, code, kCodeResident)) {
      if (WriteValueIfNodeExists(platform, kKeyPath, kStateValue, kRoot, kCodeReleasing)) {
        Show(platform, owner, kMsgReleased, kMbIconInformation);
      } else {
        Show(platform, owner, kMsgReleaseFailed, kMbIconError);
      }
    } else if (IsCode(platform, code, kCodeEnded)) {
      Show(platform, owner, kMsgAlreadyReleased, kMbIconInformation);
    } else if (IsCode(platform, code, kCodeRunning)) {
      Show(platform, owner, kMsgRunningNoRelease, kMbIconInformation);
    } else if (IsCode(platform, code, kCodeReleasing)) {
      Show(platform, owner, kMsgAlreadyReleasing, kMbIconInformation);
    } else {
      ReportInvalidAndReset(platform, owner);
    }
  } catch (...) {
    Show(platform, owner, kMsgReleaseError, kMbIconError);
  }
  return After::kClose;
}

After ResetControlData(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgResetConfirm)) return After::kStayOpen;
  try {
    if (WriteEndedCode(platform)) {
      Show(platform, owner, kMsgResetDone, kMbIconInformation);
    } else {
      Show(platform, owner, kMsgResetFailed, kMbIconError);
    }
  } catch (...) {
    Show(platform, owner, kMsgResetError, kMbIconError);
  }
  return After::kClose;
}

After DeleteSettings(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgDeleteConfirm)) return After::kStayOpen;
  WithOpenNode(platform, owner, [&](Registry& reg) { DeleteIfEnded(platform, owner, reg); });
  return After::kClose;
}

After ForceDeleteSettings(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgForceDeleteConfirm)) return After::kStayOpen;
  WithOpenNode(platform, owner, [&](Registry& reg) { DeleteOpenNode(platform, owner, reg); });
  return After::kClose;
}

void OpenHelp(Platform& platform, WindowHandle owner) {
  const std::string path = platform.CurrentDir() + kHelpFile;
  try {
    if (platform.FileExists(path)) {
      platform.ShellOpen(path, "");
    } else {
      Show(platform, owner, kMsgHelpMissing, kMbIconError);
    }
  } catch (...) {
    Show(platform, owner, kMsgHelpError, kMbIconError);
  }
}

}  // namespace drvn
