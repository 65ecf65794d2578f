/*
 * Keeps a registry in memory as trees of shared nodes, on which tests stage values and refusals. A
 * MemoryStore owns two roots, the write log and the planned write failures; the MemoryRegistry
 * objects it hands out refer back to it, so they see each other's changes and must not outlive it.
 * Each of them has its own root choice, current key and last failure code, and finds keys by
 * walking from Base. The store's own methods start at the current user's root and pass over the
 * access flags, so a test can stage and inspect keys that the registry calls refuse.
 */
#include "tests/support/memory_registry.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace drvn::test {

struct MemoryStore::Node {
  std::string name;
  // Weak, because the parent already owns its children; a strong link back would form a cycle and
  // keep both alive.
  std::weak_ptr<Node> parent;
  std::map<std::string, std::shared_ptr<Node>> children;           // by folded name
  std::map<std::string, std::pair<std::string, RawValue>> values;  // folded -> (name, value)
  // A registry object may still hold a key that another has deleted; the flag makes its later
  // calls fail instead of using a detached node.
  bool deleted = false;
  // Refuses OpenKey on this key itself, while paths through it to its subkeys still work.
  bool deny_full = false;
  // Also blocks every path that leads through this key.
  bool deny_all = false;
  bool query_only = false;  // with deny_full: its values can be queried, nothing more
  bool refuse_delete = false;
};

namespace {

using Node = MemoryStore::Node;

// The cast matters: std::tolower is undefined for negative values, which bytes from 0x80 up become
// where char is signed.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

void MarkDeleted(Node& node) {
  node.deleted = true;
  for (auto& [name, child] : node.children) MarkDeleted(*child);
}

// Removes node's subtree deepest first; false at the first key that refuses.
bool DeleteTree(const std::shared_ptr<Node>& node) {
  for (auto it = node->children.begin(); it != node->children.end();) {
    // A refusal stops the walk but restores nothing: with subkeys a, b and c where b refuses, a is
    // gone while b, c and this key's values remain.
    if (!DeleteTree(it->second)) return false;
    it = node->children.erase(it);
  }
  // Checked after the subkeys, so a key that refuses deletion still loses those below it.
  if (node->refuse_delete) return false;
  node->values.clear();
  MarkDeleted(*node);
  return true;
}

// Code page 932 to UTF-16, as the Win32 registry turns ANSI names and string
// data into what it stores. Only valid code page 932 is converted faithfully;
// tests stage nothing else in trees they read back.
std::u16string Utf16FromAnsi(const std::string& ansi) {
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  // A code page 932 byte yields at most one UTF-16 unit, hence two output bytes for each; the
  // extra two keep the buffer from being empty.
  std::string out(ansi.size() * 2 + 2, '\0');
  char* in = const_cast<char*>(ansi.data());
  size_t in_left = ansi.size();
  char* at = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in, &in_left, &at, &out_left);
  // Closed before the result is checked, so that the throw does not leak the converter.
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not code page 932: " + ansi);
  std::u16string wide;
  // iconv has moved at to the end of its output. Bytes come low first: 42 30 becomes 0x3042.
  for (const char* p = out.data(); p + 1 < at; p += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                         static_cast<unsigned char>(p[1]) << 8));
  }
  return wide;
}

bool IsTextType(std::uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// A value as the registry stores it: text types as UTF-16 bytes.
TreeValue Stored(const std::string& name, const RawValue& value) {
  std::string data = value.data;
  // The terminator is part of the data and is widened with it: "A" and its NUL become 41 00 00 00.
  // Other types keep their bytes.
  if (IsTextType(value.type)) {
    data.clear();
    for (char16_t unit : Utf16FromAnsi(value.data)) {
      data.push_back(static_cast<char>(unit & 0xFF));
      data.push_back(static_cast<char>(unit >> 8));
    }
  }
  return TreeValue{Utf16FromAnsi(name), value.type, data};
}

void ReadInto(const Node& node, KeyTree& tree) {
  for (const auto& [folded, entry] : node.values)
    tree.values.push_back(Stored(entry.first, entry.second));
  for (const auto& [folded, child] : node.children) {
    // An unreadable subkey is left out with all below it and the read still succeeds; asked for
    // directly, the same key makes ReadTree fail.
    if (child->deny_all || child->query_only) continue;
    KeyTree sub;
    sub.name = Utf16FromAnsi(child->name);
    ReadInto(*child, sub);
    tree.subkeys.push_back(std::move(sub));
  }
}

}  // namespace

class MemoryRegistry : public Registry {
 public:
  explicit MemoryRegistry(MemoryStore& store) : store_(store) {}

  void SetRootKey(RootKey root) override {
    // A key left open would keep serving relative paths from the old root.
    CloseKey();
    root_ = root;
  }

  bool OpenKey(const std::string& key, bool can_create) override {
    // Counts attempts, including those that fail.
    ++store_.key_opens_;
    std::shared_ptr<Node> node = Base(key);
    if (!node || node->deleted) return Fail(kKeyDeleted);
    for (const std::string& part : SplitPath(key)) {
      // Tested before the lookup, so a missing subkey below a denied key reports access denied,
      // not file not found.
      if (node->deny_all) return Fail(kAccessDenied);
      auto it = node->children.find(Fold(part));
      if (it != node->children.end()) {
        node = it->second;
      } else if (can_create) {
        auto child = std::make_shared<Node>();
        child->name = part;
        child->parent = node;
        node->children[Fold(part)] = child;
        node = child;
      } else {
        return Fail(kFileNotFound);
      }
    }
    // A failed open leaves current_ alone, so the key opened before stays open.
    if (node->deny_all || node->deny_full) return Fail(kAccessDenied);
    current_ = node;
    return true;
  }

  bool KeyExists(const std::string& key) override {
    ++store_.key_opens_;
    std::shared_ptr<Node> node = Resolve(key);
    // Fail returns false, so the right-hand side only records the code. A key with just deny_full
    // still counts as existing.
    return node && ((!node->deny_all && !node->query_only) || Fail(kAccessDenied));
  }

  bool ValueExists(const std::string& name) override {
    last_failure_ = 0;
    // With no key open the answer is false and the code stays 0, unlike a missing value, which
    // gives 2.
    if (!current_) return false;
    if (current_->deleted) return Fail(kKeyDeleted);
    return current_->values.count(Fold(name)) > 0 || Fail(kFileNotFound);
  }

  std::string ReadString(const std::string& name) override {
    if (!current_ || current_->deleted) return std::string();
    auto it = current_->values.find(Fold(name));
    if (it == current_->values.end()) return std::string();
    const RawValue& value = it->second.second;
    // Comes before the type check, so an empty value of any type reads as an empty string instead
    // of throwing.
    if (value.data.empty()) return std::string();
    if (value.type != kRegSz && value.type != kRegExpandSz)
      throw RegistryError("value is not a string: " + name);
    return value.data.substr(0, value.data.find('\0'));
  }

  void WriteString(const std::string& name, const std::string& text) override {
    last_failure_ = 0;
    if (!current_) throw RegistryError("no key open for writing " + name);
    if (current_->deleted) {
      last_failure_ = kKeyDeleted;
      throw RegistryError("writing failed: " + name);
    }
    // Set ahead of both refusals below, so that either throw leaves this code.
    last_failure_ = kAccessDenied;
    if (store_.failing_names_.count(Fold(name)) > 0) throw RegistryError("write refused: " + name);
    // After FailNthWrite(2) the first write lowers the count to 1 and passes, the second reaches 0
    // and throws, and later ones pass. A write refused by name does not use up a count.
    if (store_.fail_countdown_ > 0 && --store_.fail_countdown_ == 0)
      throw RegistryError("write refused: " + name);
    std::string stored = text.substr(0, text.find('\0'));
    current_->values[Fold(name)] = {name, RawValue{kRegSz, stored + '\0'}};
    // Reached only by writes that succeeded, so refused ones do not show in the log.
    store_.write_log_.push_back(name + "=" + stored);
  }

  void CloseKey() override { current_.reset(); }

  // An empty path would name the root or the current key itself: refused.
  bool DeleteKey(const std::string& key) override {
    last_failure_ = 0;
    if (SplitPath(key).empty()) return false;
    std::shared_ptr<Node> node = Resolve(key);
    if (!node) return false;
    if (node->deny_all) return Fail(kAccessDenied);
    std::shared_ptr<Node> parent = node->parent.lock();
    if (!parent) return false;  // a root cannot be deleted
    if (!DeleteTree(node)) return Fail(kAccessDenied);
    parent->children.erase(Fold(node->name));
    return true;
  }

  bool ReadTree(const std::string& key, KeyTree& tree) override {
    // Emptied first, so a failed read leaves no old content behind.
    tree = KeyTree();
    std::shared_ptr<Node> node = Resolve(key);
    if (!node) return false;
    if (node->deny_all || node->query_only) return Fail(kAccessDenied);
    ReadInto(*node, tree);
    return true;
  }

  // A key that opens for reading only still grants querying its values.
  bool ReadValue(const std::string& key, const std::string& name, StoredValue& value) override {
    std::shared_ptr<Node> node = Resolve(key);
    if (!node) return false;
    // The other access flags are not consulted, so a value can be read from a key that OpenKey
    // refuses.
    if (node->deny_all) return Fail(kAccessDenied);
    auto it = node->values.find(Fold(name));
    if (it == node->values.end()) return Fail(kFileNotFound);
    value = StoredValue{it->second.second.type, it->second.second.data};
    return true;
  }

  std::uint32_t LastFailure() const override { return last_failure_; }

 private:
  // The Win32 codes of the failures, as the system gives them.
  static constexpr std::uint32_t kFileNotFound = 2, kAccessDenied = 5, kKeyDeleted = 1018;

  // Keeps the code of a failure; false.
  bool Fail(std::uint32_t code) const {
    last_failure_ = code;
    return false;
  }

  std::shared_ptr<Node> RootNode() const {
    return root_ == RootKey::kCurrentUser ? store_.root_ : store_.other_root_;
  }

  std::shared_ptr<Node> Base(const std::string& key) const {
    bool absolute = !key.empty() && key[0] == '\\';
    // A leading backslash means the root even while a key is open; without one the path is
    // relative to the open key, or to the root if there is none.
    if (!absolute && current_) return current_;
    return RootNode();
  }

  // The existing, live key at key, or null with the code of the failure.
  std::shared_ptr<Node> Resolve(const std::string& key) const {
    std::shared_ptr<Node> node = Base(key);
    // The comma runs Fail for its code and returns null. Flags on the final key are left to the
    // callers, which differ in what they accept.
    if (!node || node->deleted) return Fail(kKeyDeleted), nullptr;
    for (const std::string& part : SplitPath(key)) {
      if (node->deny_all) return Fail(kAccessDenied), nullptr;
      auto it = node->children.find(Fold(part));
      if (it == node->children.end()) return Fail(kFileNotFound), nullptr;
      node = it->second;
    }
    return node;
  }

  MemoryStore& store_;
  RootKey root_ = RootKey::kCurrentUser;
  std::shared_ptr<Node> current_;
  // Mutable because the const lookups record their failures too.
  mutable std::uint32_t last_failure_ = 0;
};

MemoryStore::MemoryStore()
    : root_(std::make_shared<Node>()), other_root_(std::make_shared<Node>()) {}

MemoryStore::~MemoryStore() = default;

RegistryPtr MemoryStore::NewRegistry() { return std::make_unique<MemoryRegistry>(*this); }

std::shared_ptr<Node> MemoryStore::Find(const std::string& path) const {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : SplitPath(path)) {
    auto it = node->children.find(Fold(part));
    if (it == node->children.end()) return nullptr;
    node = it->second;
  }
  return node;
}

std::shared_ptr<Node> MemoryStore::Create(const std::string& path) {
  std::shared_ptr<Node> node = root_;
  for (const std::string& part : SplitPath(path)) {
    // A reference to the map's slot, which is null for a new name, so filling it in adds the key
    // to the tree.
    std::shared_ptr<Node>& child = node->children[Fold(part)];
    if (!child) {
      child = std::make_shared<Node>();
      child->name = part;
      child->parent = node;
    }
    node = child;
  }
  return node;
}

void MemoryStore::CreateKey(const std::string& path) { Create(path); }

void MemoryStore::SetRaw(const std::string& path, const std::string& name, std::uint32_t type,
                         const std::string& data) {
  // Bypasses the write log and the planned failures, so staged values are not mistaken for writes
  // of the code under test.
  Create(path)->values[Fold(name)] = {name, RawValue{type, data}};
}

void MemoryStore::SetString(const std::string& path, const std::string& name,
                            const std::string& text) {
  SetRaw(path, name, kRegSz, text + '\0');
}

bool MemoryStore::HasKey(const std::string& path) const { return Find(path) != nullptr; }

std::optional<RawValue> MemoryStore::Get(const std::string& path, const std::string& name) const {
  std::shared_ptr<Node> node = Find(path);
  if (!node) return std::nullopt;
  auto it = node->values.find(Fold(name));
  if (it == node->values.end()) return std::nullopt;
  return it->second.second;
}

std::optional<std::string> MemoryStore::GetString(const std::string& path,
                                                  const std::string& name) const {
  std::optional<RawValue> value = Get(path, name);
  // A missing value and one of another type both give nullopt, where ReadString returns an empty
  // string or throws.
  if (!value || (value->type != kRegSz && value->type != kRegExpandSz)) return std::nullopt;
  return value->data.substr(0, value->data.find('\0'));
}

std::vector<std::string> MemoryStore::SubkeyNames(const std::string& path) const {
  std::vector<std::string> names;
  if (std::shared_ptr<Node> node = Find(path))
    for (const auto& [folded, child] : node->children) names.push_back(child->name);
  return names;
}

std::vector<std::string> MemoryStore::ValueNames(const std::string& path) const {
  std::vector<std::string> names;
  if (std::shared_ptr<Node> node = Find(path))
    for (const auto& [folded, entry] : node->values) names.push_back(entry.first);
  return names;
}

// Staging a refusal creates the key if it is missing.
void MemoryStore::DenyFullAccess(const std::string& path) { Create(path)->deny_full = true; }
void MemoryStore::DenyAllAccess(const std::string& path) { Create(path)->deny_all = true; }
void MemoryStore::GrantQueryingOnly(const std::string& path) {
  const std::shared_ptr<Node> node = Create(path);
  // deny_full makes OpenKey refuse; query_only does the same for KeyExists and ReadTree, which
  // leaves ReadValue working.
  node->deny_full = true;
  node->query_only = true;
}
void MemoryStore::RefuseDeletion(const std::string& path) { Create(path)->refuse_delete = true; }
void MemoryStore::FailWritesOf(const std::string& value_name) {
  // Applies to the name under any key, whatever its case.
  failing_names_.insert(Fold(value_name));
}
void MemoryStore::FailNthWrite(int n) { fail_countdown_ = n; }

}  // namespace drvn::test
