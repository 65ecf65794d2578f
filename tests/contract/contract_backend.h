// What the registry contract suite needs from a registry implementation
// besides the Registry object itself: raw set-up and inspection that bypass
// that object, and faults. One backend per implementation; the suite is
// written once against this interface.
//
// Paths are absolute under HKEY_CURRENT_USER, with a leading "\".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/registry.h"
#include "tests/support/registry_values.h"

namespace drvn::contract {

using test::kRegBinary;
using test::kRegDword;
using test::kRegExpandSz;
using test::kRegMultiSz;
using test::kRegNone;
using test::kRegQword;
using test::kRegSz;
using test::RawValue;

class ContractBackend {
 public:
  virtual ~ContractBackend() = default;

  // The implementation under test, over the same store as the other members.
  virtual RegistryPtr NewRegistry() = 0;

  // A key path of which nothing exists yet and under which a test may do as it
  // likes; Cleanup removes it.
  virtual std::string FreshRoot(const std::string& test_name) = 0;

  // Creates the key and any missing parents.
  virtual void CreateKey(const std::string& path) = 0;

  // Stores exactly these bytes with this type, creating the key. Stage values
  // before making the key read-only.
  virtual void SetRaw(const std::string& path, const std::string& name, const RawValue& value) = 0;

  // Afterwards the key (created if missing) opens for reading only.
  virtual void DenyFullAccess(const std::string& path) = 0;

  // Afterwards the key (created if missing) cannot be opened for reading, nor
  // in any other way: it cannot be read or listed.
  virtual void DenyReading(const std::string& path) = 0;

  // Afterwards the key (created if missing) grants querying its values and
  // nothing more: it cannot be listed or opened for reading.
  virtual void GrantQueryingOnly(const std::string& path) = 0;

  // Afterwards deleting this key (created if missing), alone or inside a
  // tree, fails. What the failing deletion does below this key is not fixed.
  virtual void RefuseDeletion(const std::string& path) = 0;

  virtual bool HasKey(const std::string& path) = 0;
  virtual std::optional<RawValue> GetRaw(const std::string& path, const std::string& name) = 0;

  // Removes everything under the fresh root, faults included.
  virtual void Cleanup() = 0;
};

std::unique_ptr<ContractBackend> NewContractBackend();

}  // namespace drvn::contract
