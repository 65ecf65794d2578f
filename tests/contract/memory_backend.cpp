// The contract backend over the in-memory registry of the native tests.
#include "tests/contract/contract_backend.h"
#include "tests/support/memory_registry.h"

namespace drvn::contract {
namespace {

// Set-up, faults and inspection go to the same store_ that NewRegistry draws on, so a test sees
// one state throughout.
class MemoryBackend : public ContractBackend {
 public:
  RegistryPtr NewRegistry() override { return store_.NewRegistry(); }

  // Creates nothing: the path is fresh because each backend owns its store, and one name gives the
  // same path twice.
  std::string FreshRoot(const std::string& test_name) override {
    return "\\Software\\DrvnContractTest\\" + test_name;
  }

  void CreateKey(const std::string& path) override { store_.CreateKey(path); }

  void SetRaw(const std::string& path, const std::string& name, const RawValue& value) override {
    store_.SetRaw(path, name, value.type, value.data);
  }

  void DenyFullAccess(const std::string& path) override { store_.DenyFullAccess(path); }
  // All access, not just reading: the contract also bars opening the key in any other way.
  void DenyReading(const std::string& path) override { store_.DenyAllAccess(path); }
  void GrantQueryingOnly(const std::string& path) override { store_.GrantQueryingOnly(path); }
  void RefuseDeletion(const std::string& path) override { store_.RefuseDeletion(path); }
  bool HasKey(const std::string& path) override { return store_.HasKey(path); }

  std::optional<RawValue> GetRaw(const std::string& path, const std::string& name) override {
    return store_.Get(path, name);
  }

  void Cleanup() override {}  // the store goes with the backend

 private:
  test::MemoryStore store_;
};

}  // namespace

// A test program links one definition of this function, which picks the implementation the suite
// runs against.
std::unique_ptr<ContractBackend> NewContractBackend() { return std::make_unique<MemoryBackend>(); }

}  // namespace drvn::contract
