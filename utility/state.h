// The utility's state check: what the group box, the state label and the four
// repair buttons show for the record as it is now. Reads, never writes.
#pragma once

#include <string>

#include "common/platform.h"

namespace drvn {

struct StateDisplay {
  std::string group_caption;  // "[ Dravenel ] の動作状況 " + suffix
  std::string label;
  bool esc_station = false;  // release of residency
  bool reset_rock = false;   // reset of the control data
  bool del_reg = false;      // deletion of the settings data
  bool comp_del_reg = false; // forced deletion
};

// The suffix of the check run while the window is built.
inline constexpr char kStartupSuffix[] = "【 本プログラム起動時 】";

// The suffix of a refresh: "【 hh:nn:ss 更新 】" with the locale's time separator.
std::string RefreshSuffix(Platform& platform);

// Never throws: every failure ends in one of the display's texts.
StateDisplay CheckState(Platform& platform, const std::string& suffix);

}  // namespace drvn
