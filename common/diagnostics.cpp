#include "common/diagnostics.h"

#include "common/launch_record.h"

namespace drvn {

std::string RecordFolder(Platform& platform) {
  const std::string app_data = platform.LocalAppDataDir();
  return app_data.empty() ? std::string() : app_data + "\\Dravenel\\Logs";
}

namespace {

// Value types, by their Win32 values.
constexpr std::uint32_t kTextType = 1, kExpandableTextType = 2, kNumberType = 4;

}  // namespace

bool RecordSwitchedOn(Platform& platform) {
  StoredValue value;
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(kRoot);
    if (!reg->ReadValue(kToolsKeyPath, kRecordSwitchValue, value)) return false;
  } catch (...) {
    return false;
  }
  if (value.type == kNumberType) return value.data == std::string("\1\0\0\0", 4);
  return (value.type == kTextType || value.type == kExpandableTextType) &&
         value.data.substr(0, value.data.find('\0')) == "1";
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

// A block that cannot be appended stays in the account: its events go in
// the next block that is. Its failure marks a loss all the same: a run whose
// append before a box fails may end (killed) before it tries again. The mark
// is read and stored without a lock: a block lost by another run meanwhile
// may be said before its loss or not at all.
void KeepAccount(Platform& platform, DiagnosticAccount& account) {
  if (!account.has_events()) return;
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
  if (kept) account.MarkKept();
  if (kept == lost)
    WriteValueCreating(platform, kToolsKeyPath, kLostBlocksValue, kRoot, kept ? "0" : "1");
}

}  // namespace drvn
