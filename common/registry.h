// The registry object that every accessor and repair command works through.
//
// One object is created per operation, given a root, used for one key and
// destroyed again; it never outlives the operation. The semantics are those of
// the classic form-framework registry class over the Win32 ANSI registry
// functions, which the main application's data layout and the programs'
// behaviour were written against. Two implementations exist: Win32 (the real
// programs) and in memory (native tests). The contract suite in tests/contract
// holds both to the same behaviour.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "common/registry_tree.h"

namespace drvn {

// Predefined root keys, by their Win32 values.
enum class RootKey : std::uint32_t {
  kCurrentUser = 0x80000001u,
  kLocalMachine = 0x80000002u,
};

// What the programs' own code raises. Not std::runtime_error, whose
// reference-counted string drags about 40 KiB of the library into each program.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raised by ReadString and WriteString; never by the other operations.
class RegistryError : public Error {
 public:
  using Error::Error;
};

// A value's type (by its Win32 value) and its bytes.
struct StoredValue {
  std::uint32_t type = 0;
  std::string data;
};

// Paths beginning with "\" are taken from the root; others from the current
// key when one is open, else from the root. Names and texts are byte strings in
// the ANSI code page.
class Registry {
 public:
  virtual ~Registry() = default;
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Selects the root for the following operations; closes any current key.
  virtual void SetRootKey(RootKey root) = 0;

  // True when the key is open afterwards, with full access, as the current key
  // (a previous current key is closed first). With can_create, missing keys on
  // the path are created; otherwise nothing is created.
  virtual bool OpenKey(const std::string& key, bool can_create) = 0;

  // True if the key can be opened for reading. Creates nothing, changes nothing.
  virtual bool KeyExists(const std::string& key) = 0;

  // True if the current key holds a value of that name, whatever its type.
  // False when no key is open.
  virtual bool ValueExists(const std::string& name) = 0;

  // The text of a REG_SZ or REG_EXPAND_SZ value (never expanded), cut at its
  // first NUL. Empty when the value is missing, its size cannot be queried, or
  // its size is 0 (whatever its type). Raises RegistryError for a value of
  // another type that holds data, or when reading the data fails.
  virtual std::string ReadString(const std::string& name) = 0;

  // Stores a REG_SZ value with its terminating NUL in the current key. Raises
  // RegistryError when the store fails (no key open, access denied...).
  virtual void WriteString(const std::string& name, const std::string& text) = 0;

  // Closes the current key, if any.
  virtual void CloseKey() = 0;

  // Removes the key with all its subkeys and values, also while that key is
  // open as the current key. True when the key itself has been removed. A
  // failure may leave the key partly emptied.
  virtual bool DeleteKey(const std::string& key) = 0;

  // Reads the key with all its values and all its subkeys to any depth, as
  // stored (see KeyTree); the current key stays as it is. A subkey that cannot
  // be opened for reading or listed is left out with everything below it, and
  // the rest is still read. False when the key itself cannot be read; tree is
  // then empty. Raises nothing but std::bad_alloc.
  virtual bool ReadTree(const std::string& key, KeyTree& tree) = 0;

  // Reads one value as stored (its type and its bytes, string types as ANSI
  // bytes with whatever terminator they were stored with) from the key,
  // opened for querying values alone: a key that grants no more is read all
  // the same. The current key stays as it is. False when the key cannot be
  // opened so or has no such value. Raises nothing but std::bad_alloc.
  virtual bool ReadValue(const std::string& key, const std::string& name, StoredValue& value) = 0;

  // Why the latest operation of this object that failed (false, or a
  // RegistryError) did: the system's Win32 error code, for the diagnostic
  // record; 0 when it has none (a value of another type, no key open).
  // Ask right after the failure.
  virtual std::uint32_t LastFailure() const { return 0; }
};

using RegistryPtr = std::unique_ptr<Registry>;

}  // namespace drvn
