/*
 * Turns the stored record into what the state group shows: a caption, a label and four button
 * flags. CheckState asks whether the node exists, and only then reads its state value and has
 * RowForCode choose the row. Nothing is kept between calls.
 */
#include "utility/state.h"

#include "common/fixed_digits.h"
#include "common/launch_record.h"
#include "utility/messages.h"

namespace drvn {

namespace {

// n is 0..59.
std::string TwoDigits(int n) {
  std::string digits;
  AppendFixedDigits(digits, n, 2);
  return digits;
}

// The buttons of one row: release, reset, deletion, forced deletion.
StateDisplay Row(const char* label, bool esc, bool reset, bool del, bool comp_del) {
  StateDisplay display;
  display.label = label;
  display.esc_station = esc;
  display.reset_rock = reset;
  display.del_reg = del;
  display.comp_del_reg = comp_del;
  return display;
}

// The row for the code of an existing node; "0" is tested first, by bytes.
StateDisplay RowForCode(Platform& platform, const std::string& code) {
  if (IsNotObtained(code)) return Row(kStateNotObtained, false, true, false, true);
  // Ordinary deletion is offered in this row alone, and release only in the resident row; forced
  // deletion is on for every code.
  if (IsCode(platform, code, kCodeEnded)) return Row(kStateEnded, false, false, true, true);
  if (IsCode(platform, code, kCodeResident)) return Row(kStateResident, true, true, false, true);
  if (IsCode(platform, code, kCodeRunning)) return Row(kStateRunning, false, true, false, true);
  if (IsCode(platform, code, kCodeReleasing)) return Row(kStateReleasing, false, true, false, true);
  // An unrecognised code is shown as not obtained, so reset stays available.
  return Row(kStateNotObtained, false, true, false, true);
}

}  // namespace

std::string RefreshSuffix(Platform& platform) {
  // One clock reading supplies all three fields, so they cannot straddle a tick; 9:05:07 with ":"
  // gives 09:05:07.
  const ClockTime now = platform.Now();
  const std::string separator = platform.TimeSeparator();
  return kRefreshSuffixOpen + TwoDigits(now.hour) + separator + TwoDigits(now.minute) + separator +
         TwoDigits(now.second) + kRefreshSuffixClose;
}

StateDisplay CheckState(Platform& platform, const std::string& suffix) {
  StateDisplay display = Row(kStateUnknown, false, false, false, false);
  try {
    const int exists = NodeExists(platform, kKeyPath, kRoot);
    if (exists == 1) {
      display = RowForCode(platform, ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot));
    } else if (exists == 0) {
      display = Row(kStateNoData, false, false, false, false);
    } else {
      // Results other than 1 or 0 disable all four buttons, as an exception does.
      display = Row(kStateCheckError, false, false, false, false);
    }
  } catch (...) {
    display = Row(kStateCheckError, false, false, false, false);
  }
  // Set last because each Row assignment replaces the whole display, caption included.
  display.group_caption = std::string(kStateGroupHeading) + suffix;
  return display;
}

}  // namespace drvn
