#include "common/diagnostics.h"

#include "common/launch_record.h"

namespace drvn {

std::string RecordFolder(Platform& platform) {
  const std::string app_data = platform.LocalAppDataDir();
  return app_data.empty() ? std::string() : app_data + "\\Dravenel\\Logs";
}

bool RecordSwitchedOn(Platform& platform) {
  const std::string value = ReadValueIfPresent(platform, kToolsKeyPath, kRecordSwitchValue, kRoot);
  return value == "1";
}

bool SwitchRecord(Platform& platform, bool on) {
  return WriteValueCreating(platform, kToolsKeyPath, kRecordSwitchValue, kRoot, on ? "1" : "0");
}

bool MakeRecordFolder(Platform& platform) {
  const std::string folder = RecordFolder(platform);
  if (folder.empty()) return false;
  const std::string parent = folder.substr(0, folder.rfind('\\'));
  return platform.MakeDir(parent) && platform.MakeDir(folder);
}

void KeepAccount(Platform& platform, const DiagnosticAccount& account) {
  if (!account.trouble() && !RecordSwitchedOn(platform)) return;
  if (!MakeRecordFolder(platform)) return;
  const std::string folder = RecordFolder(platform);
  platform.AppendWhole(folder + "\\" + kRecordFile, folder + "\\" + kOlderRecordFile,
                       account.Block(), kRecordRotateBytes);
}

}  // namespace drvn
