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

// The mark is read and stored without a lock: a block lost by another run
// meanwhile may be said before its loss or not at all.
void KeepAccount(Platform& platform, const DiagnosticAccount& account) {
  if (!account.trouble() && !RecordSwitchedOn(platform)) return;
  const bool lost = ReadValueIfPresent(platform, kToolsKeyPath, kLostBlocksValue, kRoot) == "1";
  std::string block = account.Block();
  if (lost) {
    block.resize(block.size() - 2);  // the empty line that ends it
    block += "(blocks before this one were lost)\r\n\r\n";
  }
  const std::string folder = RecordFolder(platform);
  const bool kept =
      MakeRecordFolder(platform) &&
      platform.AppendWhole(folder + "\\" + kRecordFile, folder + "\\" + kOlderRecordFile, block,
                           kRecordRotateBytes);
  if (kept == lost)
    WriteValueCreating(platform, kToolsKeyPath, kLostBlocksValue, kRoot, kept ? "0" : "1");
}

}  // namespace drvn
