#include "common/registry_win.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/win_handles.h"

namespace drvn {
namespace {

// What KeyExists asks for: enough to read, nothing to change.
constexpr REGSAM kReadAccess = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

bool IsAbsolute(const std::string& key) { return !key.empty() && key[0] == '\\'; }

// The Win32 functions reject a subkey name with a leading "\".
std::string WithoutLeadingBackslash(const std::string& key) {
  return IsAbsolute(key) ? key.substr(1) : key;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Reading a whole tree: listing subkeys is needed as well as querying values.
constexpr REGSAM kTreeAccess = KEY_READ;

// How often a value that grows between the size query and the read is read
// again; one that keeps growing is left out.
constexpr int kReadAttempts = 8;

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Reads the values and, recursively, the subkeys of an open key into tree,
// through the wide functions: the ANSI ones would convert names and string data
// through the ANSI code page and lose what it cannot hold. Values and subkeys
// that cannot be read are left out; listing stops where the key itself fails
// (deleted meanwhile, say).
void ReadKeyInto(HKEY key, KeyTree& tree) {
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values,
                       &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::wstring name(max_name + 1, L'\0');
  std::string data(max_data, '\0');
  for (DWORD index = 0;; ++index) {
    LONG rc = ERROR_MORE_DATA;
    DWORD name_length = 0, type = 0, size = 0;
    for (int attempt = 0; attempt < kReadAttempts && rc == ERROR_MORE_DATA; ++attempt) {
      name_length = static_cast<DWORD>(name.size());
      size = static_cast<DWORD>(data.size());
      rc = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size);
      if (rc == ERROR_MORE_DATA) {
        // Either buffer may be short; grow both from a fresh query.
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &max_name, &max_data, nullptr, nullptr);
        name.assign(std::max<size_t>(name.size() * 2, max_name + 1), L'\0');
        data.assign(std::max<size_t>(std::max<size_t>(data.size() * 2, 16), max_data), '\0');
      }
    }
    if (rc == ERROR_MORE_DATA) continue;  // kept growing: left out
    if (rc != ERROR_SUCCESS) break;       // no more, or the key went away
    tree.values.push_back(
        TreeValue{FromWide(name.data(), name_length), type, data.substr(0, size)});
  }
  std::wstring subkey(std::max<DWORD>(max_subkey + 1, 256), L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(subkey.size());
    LONG rc = RegEnumKeyExW(key, index, subkey.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    const std::wstring name_of_subkey(subkey.data(), length);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, name_of_subkey.c_str(), 0, kTreeAccess, &opened) != ERROR_SUCCESS)
      continue;
    UniqueHKey child(opened);
    KeyTree child_tree;
    child_tree.name = FromWide(name_of_subkey.data(), name_of_subkey.size());
    ReadKeyInto(child.get(), child_tree);
    tree.subkeys.push_back(std::move(child_tree));
  }
}

class Win32Registry : public Registry {
 public:
  void SetRootKey(RootKey root) override {
    CloseKey();
    root_ = root == RootKey::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }

  // On failure the current key stays as it was.
  bool OpenKey(const std::string& key, bool can_create) override {
    const std::string path = WithoutLeadingBackslash(key);
    HKEY opened = nullptr;
    LONG rc;
    if (can_create && !path.empty()) {
      rc = RegCreateKeyExA(Base(key), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    } else {
      rc = RegOpenKeyExA(Base(key), path.c_str(), 0, KEY_ALL_ACCESS, &opened);
    }
    if (Failed(rc)) return false;
    current_.reset(opened);
    return true;
  }

  bool KeyExists(const std::string& key) override {
    HKEY opened = nullptr;
    if (Failed(RegOpenKeyExA(Base(key), WithoutLeadingBackslash(key).c_str(), 0, kReadAccess,
                             &opened)))
      return false;
    UniqueHKey closer(opened);
    return true;
  }

  bool ValueExists(const std::string& name) override {
    last_failure_ = 0;
    return current_ && !Failed(RegQueryValueExA(current_.get(), name.c_str(), nullptr, nullptr,
                                                nullptr, nullptr));
  }

  std::string ReadString(const std::string& name) override {
    if (!current_) return std::string();
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(current_.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0) {
      return std::string();
    }
    last_failure_ = 0;
    if (!IsStringType(type)) throw RegistryError("value is not a string: " + name);
    // One spare byte so that the text is terminated even when stored without
    // its NUL; the size may grow between the calls, hence the loop.
    std::string data;
    LONG rc;
    do {
      data.assign(size + 1, '\0');
      size = static_cast<DWORD>(data.size());
      rc = RegQueryValueExA(current_.get(), name.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size);
    } while (rc == ERROR_MORE_DATA);
    if (Failed(rc)) throw RegistryError("reading failed: " + name);
    if (!IsStringType(type)) throw RegistryError("value is not a string: " + name);
    data.resize(std::min<size_t>(size, data.size()));
    return data.substr(0, data.find('\0'));
  }

  void WriteString(const std::string& name, const std::string& text) override {
    last_failure_ = 0;
    if (!current_) throw RegistryError("no key open for writing " + name);
    const char* bytes = text.c_str();
    LONG rc = RegSetValueExA(current_.get(), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(bytes),
                             static_cast<DWORD>(std::strlen(bytes) + 1));
    if (Failed(rc)) throw RegistryError("writing failed: " + name);
  }

  void CloseKey() override { current_.reset(); }

  // An empty path would name the root or the current key itself: refused.
  bool DeleteKey(const std::string& key) override {
    const std::string path = WithoutLeadingBackslash(key);
    last_failure_ = 0;
    if (path.empty()) return false;
    return !Failed(RegDeleteTreeA(Base(key), path.c_str()));
  }

  bool ReadTree(const std::string& key, KeyTree& tree) override {
    tree = KeyTree();
    HKEY opened = nullptr;
    if (Failed(RegOpenKeyExA(Base(key), WithoutLeadingBackslash(key).c_str(), 0, kTreeAccess,
                             &opened)))
      return false;
    UniqueHKey root(opened);
    ReadKeyInto(root.get(), tree);
    return true;
  }

  bool ReadValue(const std::string& key, const std::string& name, StoredValue& value) override {
    HKEY opened = nullptr;
    if (Failed(RegOpenKeyExA(Base(key), WithoutLeadingBackslash(key).c_str(), 0, KEY_QUERY_VALUE,
                             &opened)))
      return false;
    UniqueHKey closer(opened);
    // A value that grows between the calls is not read.
    DWORD size = 0;
    if (Failed(RegQueryValueExA(opened, name.c_str(), nullptr, nullptr, nullptr, &size)))
      return false;
    value.data.assign(size, '\0');
    if (Failed(RegQueryValueExA(opened, name.c_str(), nullptr, reinterpret_cast<DWORD*>(&value.type),
                                reinterpret_cast<BYTE*>(value.data.data()), &size)))
      return false;
    value.data.resize(size);
    return true;
  }

  std::uint32_t LastFailure() const override { return last_failure_; }

 private:
  // Keeps the code of a failed call; true when it failed.
  bool Failed(LONG rc) {
    if (rc == ERROR_SUCCESS) return false;
    last_failure_ = static_cast<std::uint32_t>(rc);
    return true;
  }

  // Where a path starts: the root for absolute paths and when no key is open.
  HKEY Base(const std::string& key) const {
    return !IsAbsolute(key) && current_ ? current_.get() : root_;
  }

  HKEY root_ = HKEY_CURRENT_USER;
  UniqueHKey current_;
  std::uint32_t last_failure_ = 0;
};

}  // namespace

RegistryPtr NewWin32Registry() { return std::make_unique<Win32Registry>(); }

}  // namespace drvn
