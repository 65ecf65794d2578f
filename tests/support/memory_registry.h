// An in-memory registry that behaves like the Win32 one on everything the
// programs rely on (held to it by the contract suite), plus what tests need:
// typed values, keys that refuse full access or deletion, writes that fail,
// and counters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/registry.h"
#include "tests/support/registry_values.h"

namespace drvn::test {

// Paths given to the store's own helpers are under HKEY_CURRENT_USER, with or
// without a leading "\". Key and value names compare case-insensitively (ASCII),
// as in the Windows registry.
class MemoryStore {
 public:
  MemoryStore();
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // A registry object over this store; the store must outlive it.
  RegistryPtr NewRegistry();

  // Set-up and inspection.
  void CreateKey(const std::string& path);
  void SetRaw(const std::string& path, const std::string& name, std::uint32_t type,
              const std::string& data);  // creates the key
  void SetString(const std::string& path, const std::string& name,
                 const std::string& text);  // REG_SZ with its NUL
  bool HasKey(const std::string& path) const;
  std::optional<RawValue> Get(const std::string& path, const std::string& name) const;
  // The text of a string value as a reader sees it (cut at the first NUL).
  std::optional<std::string> GetString(const std::string& path, const std::string& name) const;
  std::vector<std::string> SubkeyNames(const std::string& path) const;
  std::vector<std::string> ValueNames(const std::string& path) const;

  // Faults.
  // Opening this key with full access fails (reading still works), as with a
  // read-only access list.
  void DenyFullAccess(const std::string& path);
  // Opening this key in any way fails: it is invisible to KeyExists.
  void DenyAllAccess(const std::string& path);
  // Only its values can be queried (ReadValue): it cannot be opened, listed
  // or read whole, and is invisible to KeyExists.
  void GrantQueryingOnly(const std::string& path);
  // Deleting this key (alone or as part of a tree) fails; what was removed
  // before it stays removed.
  void RefuseDeletion(const std::string& path);
  // Every write of a value with this name fails.
  void FailWritesOf(const std::string& value_name);
  // The nth write from now on (1 = the next) fails, whatever its name.
  void FailNthWrite(int n);

  // Counters since construction.
  int key_opens() const { return key_opens_; }
  // Every successful WriteString, in order, as "name=text".
  const std::vector<std::string>& write_log() const { return write_log_; }

  struct Node;

 private:
  friend class MemoryRegistry;
  std::shared_ptr<Node> Find(const std::string& path) const;
  std::shared_ptr<Node> Create(const std::string& path);

  std::shared_ptr<Node> root_;        // HKEY_CURRENT_USER
  std::shared_ptr<Node> other_root_;  // any other root: empty
  std::set<std::string> failing_names_;
  int fail_countdown_ = 0;
  int key_opens_ = 0;
  std::vector<std::string> write_log_;
};

}  // namespace drvn::test
