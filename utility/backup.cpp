#include "utility/backup.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_digits.h"
#include "common/launch_record.h"
#include "utility/reg_file.h"

namespace drvn {
namespace {

constexpr char kCompanyDir[] = "\\Dravenel";
constexpr char kBackupsDir[] = "\\Backups";
constexpr char kPrefix[] = "drvn-";
constexpr char kExtension[] = ".reg";
// Appended to a copy's name while it is written. Not ".reg" at the end, so
// that a double-click on a leftover does not import it.
constexpr char kTempExtension[] = ".tmp";
// The highest suffix a copy's name may get; names with a higher one are no
// copies of ours.
constexpr int kLastSuffix = 99;
// The sleep between tries of a rename refused while the file is in use.
constexpr unsigned kRenameRetryStepMs = 100;

// The name of the root key as Registry Editor writes it.
constexpr char16_t kRootName[] = u"HKEY_CURRENT_USER";

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS".
std::string Stamp(const ClockTime& t) {
  std::string stamp;
  AppendFixedDigits(stamp, t.year, 4);
  AppendFixedDigits(stamp, t.month, 2);
  AppendFixedDigits(stamp, t.day, 2);
  stamp += '-';
  AppendFixedDigits(stamp, t.hour, 2);
  AppendFixedDigits(stamp, t.minute, 2);
  AppendFixedDigits(stamp, t.second, 2);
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
  if (rest[0] != '-' || !AllDigits(digits) || digits[0] == '0' ||
      digits.size() > std::to_string(kLastSuffix).size()) {
    return false;
  }
  order.suffix = 0;
  for (char c : digits) order.suffix = order.suffix * 10 + (c - '0');
  return order.suffix >= 2 && order.suffix <= kLastSuffix;
}

// "drvn-YYYYMMDD-HHMMSS.reg", "drvn-YYYYMMDD-HHMMSS-2.reg"... Appended step
// by step: GCC 12 at -O3 gives false overlap warnings on a chain of +.
std::string CopyName(const std::string& stamp, int suffix) {
  std::string name = kPrefix;
  name += stamp;
  if (suffix > 1) {
    name += '-';
    name += std::to_string(suffix);
  }
  name += kExtension;
  return name;
}

// Exactly what WriteCopy names a copy while it writes it.
bool IsTempName(const std::string& name) {
  const size_t extension = sizeof(kTempExtension) - 1;
  CopyOrder order;
  return name.size() > extension &&
         name.compare(name.size() - extension, extension, kTempExtension) == 0 &&
         ParseCopyName(name.substr(0, name.size() - extension), order);
}

// Renames the file, trying again while another program has it open until
// kCopyRenameRetryMs has passed; the last answer.
FileWrite RenameWhenFree(Platform& platform, const std::string& from, const std::string& to) {
  const std::uint64_t start = platform.Milliseconds();
  for (;;) {
    const FileWrite moved = platform.MoveToNewName(from, to);
    if (moved != FileWrite::kInUse ||
        platform.Milliseconds() - start + kRenameRetryStepMs > kCopyRenameRetryMs) {
      return moved;
    }
    platform.Sleep(kRenameRetryStepMs);
  }
}

// Writes bytes under a temporary name and only then gives the file the name of
// a copy, so that a copy is whole or absent. Its suffix is one more than the
// highest of the copies of its second: suffix order is the order of making,
// also after copies were removed. Temporary files left behind by an earlier
// run are removed first. The name of the copy, or empty.
std::string WriteCopy(Platform& platform, const std::string& folder, const std::string& stamp,
                      const std::string& bytes) {
  int suffix = 0;  // the highest of the stamp's copies; 0 when there is none
  for (const std::string& name : platform.ListFiles(folder)) {
    CopyOrder order;
    if (IsTempName(name)) {
      platform.RemoveFile(folder + "\\" + name);
    } else if (ParseCopyName(name, order) && order.stamp == stamp) {
      suffix = std::max(suffix, order.suffix);
    }
  }
  for (++suffix; suffix <= kLastSuffix; ++suffix) {
    const std::string name = CopyName(stamp, suffix);
    const std::string path = folder + "\\" + name;
    std::string temp = path;
    temp += kTempExtension;
    const FileWrite written = platform.WriteNewFile(temp, bytes);
    if (written == FileWrite::kExists) continue;  // a leftover that could not be removed
    if (written != FileWrite::kDone) return std::string();
    const FileWrite moved = RenameWhenFree(platform, temp, path);
    if (moved == FileWrite::kDone) return name;
    // Whole and of our own making, only not renamed: safe to remove by name.
    // One that a program still holds stays, and the next copy removes it.
    platform.RemoveFile(temp);
    if (moved != FileWrite::kExists) return std::string();
  }
  return std::string();
}

// True for the state code's name in any case of its letters: the registry
// compares value names so.
bool IsStateValueName(const std::u16string& name) {
  const std::string state = kStateValue;  // ASCII, lower case
  return name.size() == state.size() &&
         std::equal(name.begin(), name.end(), state.begin(), [](char16_t c, char lower) {
           return (c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c) == lower;
         });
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
    // The state code stays out (see the header); subkeys keep theirs.
    tree.values.erase(std::remove_if(tree.values.begin(), tree.values.end(),
                                     [](const TreeValue& v) { return IsStateValueName(v.name); }),
                      tree.values.end());
    const std::string key_path(kKeyPath);
    const std::u16string registry_path =
        kRootName + std::u16string(key_path.begin(), key_path.end());  // the path is ASCII
    const std::string name =
        WriteCopy(platform, folder, Stamp(platform.Now()), RegFileBytes(registry_path, tree));
    if (name.empty()) return std::string();
    RemoveAllButNewest(platform, folder, name);
    return folder + "\\" + name;
  } catch (...) {
    return std::string();
  }
}

}  // namespace drvn
