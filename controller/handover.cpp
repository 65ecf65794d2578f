#include "controller/handover.h"

#include <string>

#include "common/diagnostic_account.h"
#include "common/launch_record.h"
#include "common/turn_ends.h"
#include "controller/dispatch.h"
#include "controller/messages.h"
#include "controller/params.h"

namespace drvn {
namespace {

// "0" is refused by bytes before the locale-aware tests.
bool IsValidExecNo(Platform& platform, const std::string& text) {
  if (IsNotObtained(text)) return false;
  return platform.SameText(text, "1") || platform.SameText(text, "2") ||
         platform.SameText(text, "3");
}

bool IsValidArgument(Platform& platform, const std::string& text) {
  if (IsNotObtained(text)) return false;
  return !platform.SameText(text, "");
}

// The URL as stored: every "/" written as "\", nothing else changed.
std::string StoredUrl(std::string url) {
  for (char& c : url)
    if (c == '/') c = '\\';
  return url;
}

bool Write(Platform& platform, const char* name, const std::string& text) {
  return WriteValueCreating(platform, kKeyPath, name, kRoot, text);
}

}  // namespace

void HandOverRequest(Platform& platform, RecordTurn& lock) {
  auto is_lead_byte = [&platform](unsigned char byte) { return platform.IsLeadByte(byte); };
  const std::string command_line = platform.CommandLine();
  const int count = ParamCount(command_line, is_lead_byte);
  if (count != 3) {
    platform.Note(NoteKind::kPlain, "request: " + std::to_string(count) + " parameters, not 3");
    ShowControllerBox(platform, lock, kMsgParametersInvalid, kMbIconError);
    return;
  }
  const std::string exec_no = ParamStr(command_line, 1, is_lead_byte);
  const std::string url = ParamStr(command_line, 2, is_lead_byte);
  const std::string cache_path = ParamStr(command_line, 3, is_lead_byte);
  if (!IsValidExecNo(platform, exec_no) || !IsValidArgument(platform, url) ||
      !IsValidArgument(platform, cache_path)) {
    platform.Note(NoteKind::kPlain, "request: a parameter is not valid (exec no " +
                                        Quoted(platform.AnsiToUtf8(exec_no), 8) + ", URL " +
                                        std::to_string(url.size()) + " bytes, cache path " +
                                        std::to_string(cache_path.size()) + " bytes)");
    ShowControllerBox(platform, lock, kMsgParametersInvalid, kMbIconError);
    return;
  }

  // The state code goes last: the resident instance takes the request up as
  // soon as it reads that a request is pending. Holding the lock, wait until
  // it has, and while it processes the request, so that the next controller
  // finds the state the resident instance left. The wait is announced before
  // the "1": a controller ended right after writing it leaves the whole
  // take-up on the board for the next one. The resident instance runs in the
  // background: it may come to the front only because we let it.
  bool written = Write(platform, kExecNoValue, exec_no) &&
                 Write(platform, kUrlValue, StoredUrl(url)) &&
                 Write(platform, kCacheNameValue, ExtractFileName(cache_path, is_lead_byte));
  if (written) {
    platform.LetAnyProcessComeForward();
    lock.HoldFor(kTakeUpBoundMs);
    written = Write(platform, kStateValue, kCodePending);
  }
  if (written) {
    if (lock.held()) {
      WaitWhilePending(platform, lock, "the take-up", kTakeUpBoundMs, kTakeUpPollMs);
      WaitWhileProcessing(platform, lock, kTakeUpPollMs);
    }
    return;
  }

  // Undo, state code first; the results are not looked at.
  Write(platform, kStateValue, kCodeResident);
  Write(platform, kExecNoValue, kClearedExecNo);
  Write(platform, kUrlValue, kClearedText);
  Write(platform, kCacheNameValue, kClearedText);
  ShowControllerBox(platform, lock, kMsgHandoverFailed, kMbIconError);
}

}  // namespace drvn
