#include "utility/commands.h"

#include <string>

#include "common/diagnostic_account.h"
#include "common/launch_record.h"
#include "common/record_turn.h"
#include "common/registry.h"
#include "common/turn_ends.h"
#include "utility/backup.h"
#include "utility/messages.h"

namespace drvn {

// The copy's retried rename is a small part of the deletion's announced turn,
// which also covers writing the copy, pruning the old ones and the deletion.
static_assert(kCopyRenameRetryMs <= kDeletionHoldMs / 10);

namespace {

// Appended to the current directory; an ANSI path.
constexpr char kHelpFile[] = "\\Dravenel.chm";

void Show(Platform& platform, WindowHandle owner, const char* text, unsigned style) {
  platform.ShowMessage(owner, text, kUtilityTitle, style);
}

// The commands read and write the record in turn with the controllers
// (common/record_turn.h), taking the lock right before their read and
// releasing it before any box. A command that does not get its turn within
// the longest wait writes nothing and reports that it failed.
void Show(Platform& platform, WindowHandle owner, RecordTurn& lock, const char* text,
          unsigned style) {
  ShowOutsideTurn(platform, lock, owner, text, kUtilityTitle, style);
}

// Only the answer Yes confirms.
bool Confirmed(Platform& platform, WindowHandle owner, const char* text) {
  return platform.ShowMessage(owner, text, kUtilityTitle, kMbConfirm) == kIdYes;
}

// Writes "1" only where the node exists; creates nothing. False when not written.
bool WriteEndedCode(Platform& platform) {
  return WriteValueIfNodeExists(platform, kKeyPath, kStateValue, kRoot, kCodeEnded);
}

// The message comes first; the write follows once the user has closed it,
// with the lock taken again, and only when the code is still not a state
// code: the main application or a controller may have answered while the box
// was open, and a "1" over their code would undo what they did.
void ReportInvalidAndReset(Platform& platform, WindowHandle owner, RecordTurn& lock) {
  Show(platform, owner, lock, kMsgControlDataResetting, kMbIconError);
  if (lock.Take() != TurnTaken::kBusy &&
      !IsStateCode(platform, ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot)))
    WriteEndedCode(platform);
  lock.Release();
}

// The node is open as the current key; it is deleted with everything below it,
// after a restorable copy has been saved where that can be done. The copy's
// writing, flushing and pruning are announced as part of the turn.
void DeleteOpenNode(Platform& platform, WindowHandle owner, Registry& reg, RecordTurn& lock) {
  lock.HoldFor(kDeletionHoldMs);
  SaveNodeCopy(platform, reg);
  if (reg.DeleteKey(kKeyPath)) {
    Show(platform, owner, lock, kMsgDeleted, kMbIconInformation);
  } else {
    Show(platform, owner, lock, kMsgDeleteFailed, kMbIconError);
  }
}

// The node is open as the current key; it is deleted only for code "1", else the
// message says why not. Raises RegistryError for a non-string state value that
// holds data.
void DeleteIfEnded(Platform& platform, WindowHandle owner, Registry& reg, RecordTurn& lock) {
  if (!reg.ValueExists(kStateValue)) {
    Show(platform, owner, lock, kMsgNoControlData, kMbIconError);
    return;
  }
  const std::string code = reg.ReadString(kStateValue);
  if (IsNotObtained(code)) {
    Show(platform, owner, lock, kMsgControlDataNotObtained, kMbIconError);
  } else if (IsCode(platform, code, kCodeEnded)) {
    DeleteOpenNode(platform, owner, reg, lock);
  } else if (IsCode(platform, code, kCodeResident) || IsCode(platform, code, kCodeRunning) ||
             IsCode(platform, code, kCodeReleasing)) {
    Show(platform, owner, lock, kMsgNotEnded, kMbIconInformation);
  } else {
    Show(platform, owner, lock, kMsgInvalidControlData, kMbIconError);
  }
}

// Opens the node with full access on a registry object of its own and runs
// action on it; says why when the node is missing or cannot be opened. An error
// raised anywhere here is reported as the deletion's exception. The registry
// object is freed on return, after any message. The lock is held from the
// existence test until the first message. A turn not had within the longest
// wait deletes nothing and says that the deletion failed.
template <typename Action>
void WithOpenNode(Platform& platform, WindowHandle owner, Action action) {
  RecordTurn lock(platform);
  RegistryPtr reg;
  try {
    reg = platform.NewRegistry();
    reg->SetRootKey(kRoot);
    if (lock.Take() == TurnTaken::kBusy) {
      Show(platform, owner, lock, kMsgDeleteFailed, kMbIconError);
    } else if (!reg->KeyExists(kKeyPath)) {
      Show(platform, owner, lock, kMsgNoKey, kMbIconInformation);
    } else if (!reg->OpenKey(kKeyPath, false)) {
      Show(platform, owner, lock, kMsgKeyOpenFailed, kMbIconError);
    } else {
      action(*reg, lock);
      reg->CloseKey();
    }
  } catch (...) {
    platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
    Show(platform, owner, lock, kMsgDeleteError, kMbIconError);
  }
}

}  // namespace

After ReleaseResidency(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgReleaseConfirm)) return After::kStayOpen;
  RecordTurn lock(platform);
  try {
    if (lock.Take() == TurnTaken::kBusy) {
      Show(platform, owner, lock, kMsgReleaseFailed, kMbIconError);
      return After::kClose;
    }
    const std::string code = ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot);
    if (IsNotObtained(code)) {
      ReportInvalidAndReset(platform, owner, lock);
    } else if (IsCode(platform, code, kCodeResident)) {
      if (WriteValueIfNodeExists(platform, kKeyPath, kStateValue, kRoot, kCodeReleasing)) {
        Show(platform, owner, lock, kMsgReleased, kMbIconInformation);
      } else {
        Show(platform, owner, lock, kMsgReleaseFailed, kMbIconError);
      }
    } else if (IsCode(platform, code, kCodeEnded)) {
      Show(platform, owner, lock, kMsgAlreadyReleased, kMbIconInformation);
    } else if (IsCode(platform, code, kCodeRunning)) {
      Show(platform, owner, lock, kMsgRunningNoRelease, kMbIconInformation);
    } else if (IsCode(platform, code, kCodeReleasing)) {
      Show(platform, owner, lock, kMsgAlreadyReleasing, kMbIconInformation);
    } else {
      ReportInvalidAndReset(platform, owner, lock);
    }
  } catch (...) {
    platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
    Show(platform, owner, lock, kMsgReleaseError, kMbIconError);
  }
  return After::kClose;
}

After ResetControlData(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgResetConfirm)) return After::kStayOpen;
  RecordTurn lock(platform);
  try {
    if (lock.Take() == TurnTaken::kBusy) {
      Show(platform, owner, lock, kMsgResetFailed, kMbIconError);
    } else if (WriteEndedCode(platform)) {
      Show(platform, owner, lock, kMsgResetDone, kMbIconInformation);
    } else {
      Show(platform, owner, lock, kMsgResetFailed, kMbIconError);
    }
  } catch (...) {
    platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
    Show(platform, owner, lock, kMsgResetError, kMbIconError);
  }
  return After::kClose;
}

After DeleteSettings(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgDeleteConfirm)) return After::kStayOpen;
  WithOpenNode(platform, owner,
               [&](Registry& reg, RecordTurn& lock) { DeleteIfEnded(platform, owner, reg, lock); });
  return After::kClose;
}

After ForceDeleteSettings(Platform& platform, WindowHandle owner) {
  if (!Confirmed(platform, owner, kMsgForceDeleteConfirm)) return After::kStayOpen;
  WithOpenNode(platform, owner, [&](Registry& reg, RecordTurn& lock) {
    DeleteOpenNode(platform, owner, reg, lock);
  });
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
    platform.Note(NoteKind::kTrouble, "error: " + CurrentErrorText());
    Show(platform, owner, kMsgHelpError, kMbIconError);
  }
}

}  // namespace drvn
