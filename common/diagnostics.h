// The diagnostic record: where each run's account (diagnostic_account.h)
// goes, and when.
//
// A run's account is appended, as one block, to kRecordFile in the user's
// %LOCALAPPDATA%\Dravenel\Logs when the run ended in trouble (a box, a
// request not taken up, a start not answered, a give-up on a hung holder,
// the busy answer, an error: NoteKind::kTrouble), or else when the user has
// switched the record on. A run without trouble looks at the switch only
// after its work is done. A record that cannot be written changes nothing
// else (no box, no retry) but the mark of lost blocks.
//
// A run that shows a box which is no question keeps its account before the
// box shows (common/recording_platform.h): a run ended while its box is open
// (killed, or the user's logoff) has left its evidence. What it does after
// the box goes in a continuation block of the same process at its end
// (diagnostic_account.h); nothing is written twice.
#pragma once

#include <cstdint>
#include <string>

#include "common/diagnostic_account.h"
#include "common/platform.h"

namespace drvn {

// The programs' own key in the user's hive (not the main application's
// node), and the switch in it: the text "1" or the number 1 (REG_DWORD) on,
// anything else or nothing off.
inline constexpr char kToolsKeyPath[] = "\\Software\\Dravenel\\DrvnTools";
inline constexpr char kRecordSwitchValue[] = "DiagnosticRecord";

// "1" when a block could not be written since the last that was, in the same
// key: the next block that lands says so on its last line, and makes it "0".
inline constexpr char kLostBlocksValue[] = "DiagnosticBlocksLost";

inline constexpr char kRecordFile[] = "launch.log";
inline constexpr char kOlderRecordFile[] = "launch.1.log";
// A record this large becomes kOlderRecordFile before the next block.
inline constexpr std::uint64_t kRecordRotateBytes = 256 * 1024;

// "<%LOCALAPPDATA%>\Dravenel\Logs", UTF-8; empty when the application-data
// folder cannot be found.
std::string RecordFolder(Platform& platform);

// Reads the switch asking for nothing but its value, so that a key that an
// administrator has made read-only is read all the same. Raises nothing.
bool RecordSwitchedOn(Platform& platform);

// Stores the switch, creating the key. False when it cannot be stored.
bool SwitchRecord(Platform& platform, bool on);

// Makes the folder (and Dravenel above it) where missing. False when it is
// not there afterwards.
bool MakeRecordFolder(Platform& platform);

// Before a box and at the end of a run, with the real platform (not the
// recording one): keeps the events not kept yet by the rule above, and marks
// them kept once appended. Raises nothing but std::bad_alloc.
void KeepAccount(Platform& platform, DiagnosticAccount& account);

}  // namespace drvn
