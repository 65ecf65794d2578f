#include "utility/backup.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/launch_record.h"
#include "utility/reg_file.h"

namespace drvn {
namespace {

constexpr char kCompanyDir[] = "\\Dravenel";
constexpr char kBackupsDir[] = "\\Backups";
constexpr char kPrefix[] = "drvn-";
constexpr char kExtension[] = ".reg";
// Suffixes tried after the plain name: -2 up to this.
constexpr int kLastSuffix = 99;

// The name of the root key as Registry Editor writes it.
constexpr char16_t kRootName[] = u"HKEY_CURRENT_USER";

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS". Formatted by hand: printf would add about 90 KiB to the
// program.
std::string Stamp(const ClockTime& t) {
  char stamp[] = "YYYYMMDD-HHMMSS";
  // Writes value as width decimal digits at pos, with leading zeros.
  const auto put = [&stamp](int pos, int value, int width) {
    for (int i = pos + width - 1; i >= pos; --i, value /= 10) stamp[i] = char('0' + value % 10);
  };
  put(0, t.year, 4);
  put(4, t.month, 2);
  put(6, t.day, 2);
  put(9, t.hour, 2);
  put(11, t.minute, 2);
  put(13, t.second, 2);
  return stamp;
}

// Where a copy sorts among the others: its time stamp, then its suffix (the
// plain name counts as 1). Nothing for names that are not a copy's.
struct CopyOrder {
  std::string stamp;
  int suffix = 1;
  bool operator<(const CopyOrder& o) const {
    return stamp != o.stamp ? stamp < o.stamp : suffix < o.suffix;
  }
};

bool ParseCopyName(const std::string& name, CopyOrder& order) {
  const size_t prefix = sizeof(kPrefix) - 1, extension = sizeof(kExtension) - 1;
  const size_t stamp = 15;  // YYYYMMDD-HHMMSS
  if (name.size() < prefix + stamp + extension || name.compare(0, prefix, kPrefix) != 0 ||
      name.compare(name.size() - extension, extension, kExtension) != 0) {
    return false;
  }
  order.stamp = name.substr(prefix, stamp);
  if (!AllDigits(order.stamp.substr(0, 8)) || order.stamp[8] != '-' ||
      !AllDigits(order.stamp.substr(9))) {
    return false;
  }
  const std::string rest = name.substr(prefix + stamp, name.size() - prefix - stamp - extension);
  if (rest.empty()) {
    order.suffix = 1;
    return true;
  }
  const std::string digits = rest.substr(1);
  if (rest[0] != '-' || !AllDigits(digits) || digits[0] == '0' || digits.size() > 4) return false;
  order.suffix = 0;
  for (char c : digits) order.suffix = order.suffix * 10 + (c - '0');
  return order.suffix >= 2;
}

// Writes bytes under the first free name of the stamp; the path, or empty.
std::string WriteCopy(Platform& platform, const std::string& folder, const std::string& stamp,
                      const std::string& bytes) {
  for (int suffix = 1; suffix <= kLastSuffix; ++suffix) {
    std::string path = folder + "\\" + kPrefix + stamp;
    if (suffix > 1) path += '-' + std::to_string(suffix);
    path += kExtension;
    const FileWrite result = platform.WriteNewFile(path, bytes);
    if (result == FileWrite::kWritten) return path;
    if (result == FileWrite::kFailed) return std::string();
  }
  return std::string();
}

// The copy just written always stays, even when a clock set back gives it an
// older name than the rest; of the others the newest kBackupsKept - 1 stay.
void RemoveAllButNewest(Platform& platform, const std::string& folder, const std::string& kept) {
  std::vector<std::pair<CopyOrder, std::string>> copies;
  for (const std::string& name : platform.ListFiles(folder)) {
    CopyOrder order;
    if (name != kept && ParseCopyName(name, order)) copies.emplace_back(order, name);
  }
  const size_t others_kept = kBackupsKept - 1;
  if (copies.size() <= others_kept) return;
  std::sort(copies.begin(), copies.end(),
            [](const auto& a, const auto& b) { return b.first < a.first; });
  for (size_t i = others_kept; i < copies.size(); ++i)
    platform.RemoveFile(folder + "\\" + copies[i].second);
}

}  // namespace

std::string SaveNodeCopy(Platform& platform, Registry& reg) {
  try {
    const std::string base = platform.LocalAppDataDir();
    if (base.empty()) return std::string();
    const std::string company = base + kCompanyDir;
    const std::string folder = company + kBackupsDir;
    if (!platform.MakeDir(company) || !platform.MakeDir(folder)) return std::string();

    KeyTree tree;
    if (!reg.ReadTree(kKeyPath, tree)) return std::string();
    const std::string key_path(kKeyPath);
    const std::u16string registry_path =
        kRootName + std::u16string(key_path.begin(), key_path.end());  // the path is ASCII
    const std::string path =
        WriteCopy(platform, folder, Stamp(platform.Now()), RegFileBytes(registry_path, tree));
    if (!path.empty()) RemoveAllButNewest(platform, folder, path.substr(folder.size() + 1));
    return path;
  } catch (...) {
    return std::string();
  }
}

}  // namespace drvn
