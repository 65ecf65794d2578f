// The contract backend over the real registry, through the raw Win32 API.
// Every test works under its own key below HKCU\Software\DrvnContractTest.
// clang-format off
#include <windows.h>  // before every other Windows header
#include <sddl.h>
// clang-format on

#include <stdexcept>
#include <string>
#include <vector>

#include "common/registry_win.h"
#include "common/win_handles.h"
#include "tests/contract/contract_backend.h"

namespace drvn::contract {
namespace {

// Read-only for everyone.
constexpr char kReadOnlyAcl[] = "D:(A;;KR;;;WD)";
// Everything but listing subkeys, for everyone: a tree deletion cannot get
// past such a key once it has a subkey (Wine grants DELETE whatever the list).
constexpr char kNoEnumerateAcl[] = "D:(A;;0xF0037;;;WD)";
// Nothing but reading and changing the access list itself (so that it can be
// undone), for everyone.
constexpr char kNoReadAcl[] = "D:(A;;0x60000;;;WD)";
// Querying values alone, and reading and changing the access list (so that it
// can be undone), for everyone.
constexpr char kQueryOnlyAcl[] = "D:(A;;0x60001;;;WD)";
// Full access for everyone, to undo the four above.
constexpr char kFullAcl[] = "D:(A;;KA;;;WD)";

std::string Relative(const std::string& path) {
  return !path.empty() && path[0] == '\\' ? path.substr(1) : path;
}

void Check(LONG rc, const std::string& what) {
  if (rc != ERROR_SUCCESS) throw std::runtime_error(what + " failed: " + std::to_string(rc));
}

UniqueHKey Create(const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  Check(RegCreateKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr),
        "create " + path);
  return UniqueHKey(key);
}

void SetAcl(const std::string& path, const char* sddl) {
  HKEY raw = nullptr;
  Check(RegOpenKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, WRITE_DAC, &raw),
        "open for WRITE_DAC " + path);
  UniqueHKey key(raw);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    throw std::runtime_error("bad SDDL " + std::string(sddl));
  }
  LONG rc = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  Check(rc, "RegSetKeySecurity " + path);
}

class Win32Backend : public ContractBackend {
 public:
  RegistryPtr NewRegistry() override { return NewWin32Registry(); }

  std::string FreshRoot(const std::string& test_name) override {
    root_ =
        "\\Software\\DrvnContractTest\\" + std::to_string(GetCurrentProcessId()) + "_" + test_name;
    RegDeleteTreeA(HKEY_CURRENT_USER, Relative(root_).c_str());  // a leftover of a crashed run
    return root_;
  }

  void CreateKey(const std::string& path) override { Create(path, KEY_READ); }

  void SetRaw(const std::string& path, const std::string& name, const RawValue& value) override {
    UniqueHKey key = Create(path, KEY_SET_VALUE);
    // A non-NUL byte after the data: Wine appends a terminator to a string
    // value whose next byte happens to be NUL.
    std::vector<BYTE> bytes(value.data.begin(), value.data.end());
    bytes.push_back('X');
    Check(RegSetValueExA(key.get(), name.c_str(), 0, value.type, bytes.data(),
                         static_cast<DWORD>(value.data.size())),
          "set " + path + " " + name);
  }

  void DenyFullAccess(const std::string& path) override {
    Create(path, KEY_READ);
    SetAcl(path, kReadOnlyAcl);
    locked_.push_back(path);
  }

  void DenyReading(const std::string& path) override {
    Create(path, KEY_READ);
    SetAcl(path, kNoReadAcl);
    locked_.push_back(path);
  }

  void GrantQueryingOnly(const std::string& path) override {
    Create(path, KEY_READ);
    SetAcl(path, kQueryOnlyAcl);
    locked_.push_back(path);
  }

  void RefuseDeletion(const std::string& path) override {
    Create(path + "\\inner", KEY_READ);
    SetAcl(path, kNoEnumerateAcl);
    locked_.push_back(path);
  }

  bool HasKey(const std::string& path) override {
    HKEY raw = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, KEY_QUERY_VALUE, &raw);
    UniqueHKey key(rc == ERROR_SUCCESS ? raw : nullptr);
    return rc == ERROR_SUCCESS || rc == ERROR_ACCESS_DENIED;
  }

  std::optional<RawValue> GetRaw(const std::string& path, const std::string& name) override {
    HKEY raw = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, KEY_QUERY_VALUE, &raw) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    UniqueHKey key(raw);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::vector<BYTE> bytes(size + 16);
    size = static_cast<DWORD>(bytes.size());
    Check(RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, bytes.data(), &size),
          "read " + path + " " + name);
    return RawValue{type, std::string(bytes.begin(), bytes.begin() + size)};
  }

  void Cleanup() override {
    for (const std::string& path : locked_) {
      if (HasKey(path)) SetAcl(path, kFullAcl);
    }
    if (!root_.empty()) RegDeleteTreeA(HKEY_CURRENT_USER, Relative(root_).c_str());
  }

 private:
  std::string root_;
  std::vector<std::string> locked_;
};

}  // namespace

std::unique_ptr<ContractBackend> NewContractBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace drvn::contract
