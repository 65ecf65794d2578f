/*
 * Classifies state codes and reads or writes single registry values. Two accessors open the key
 * with creation allowed; the other three test KeyExists and create nothing. Exceptions end inside
 * each accessor, so an empty text may mean a failure or a value stored empty.
 */
#include "common/launch_record.h"

namespace drvn {

bool IsNotObtained(const std::string& text) { return text == kCodeNotObtained; }

bool IsCode(Platform& platform, const std::string& text, const char* code) {
  return platform.SameText(text, code);
}

bool IsStateCode(Platform& platform, const std::string& text) {
  if (IsNotObtained(text)) return false;
  for (const char* code : {kCodeEnded, kCodeResident, kCodeRunning, kCodeReleasing})
    if (IsCode(platform, text, code)) return true;
  return false;
}

std::string ReadValueSeeding(Platform& platform, const std::string& key, const std::string& name,
                             RootKey root, const std::string& def) {
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(root);
    if (!reg->OpenKey(key, true)) return std::string();
    // An existing value, even an empty one, is kept. Reading it back below returns what the
    // registry holds, not def.
    if (!reg->ValueExists(name)) reg->WriteString(name, def);
    std::string text = reg->ReadString(name);
    reg->CloseKey();
    return text;
  } catch (...) {
    return std::string();
  }
}

bool WriteValueCreating(Platform& platform, const std::string& key, const std::string& name,
                        RootKey root, const std::string& value) {
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(root);
    if (!reg->OpenKey(key, true)) return false;
    // A failed store shows only as an exception, which skips the true below.
    reg->WriteString(name, value);
    reg->CloseKey();
    return true;
  } catch (...) {
    return false;
  }
}

int NodeExists(Platform& platform, const std::string& key, RootKey root) {
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(root);
    return reg->KeyExists(key) ? 1 : 0;
  } catch (...) {
    // Nonzero, so compare the result with 1: a plain truth test would take a failed check for an
    // existing key.
    return -1;
  }
}

std::string ReadValueIfPresent(Platform& platform, const std::string& key, const std::string& name,
                               RootKey root) {
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(root);
    if (!reg->KeyExists(key)) return std::string();
    if (!reg->OpenKey(key, false)) return std::string();
    std::string text = reg->ValueExists(name) ? reg->ReadString(name) : std::string();
    reg->CloseKey();
    return text;
  } catch (...) {
    return std::string();
  }
}

bool WriteValueIfNodeExists(Platform& platform, const std::string& key, const std::string& name,
                            RootKey root, const std::string& value) {
  try {
    RegistryPtr reg = platform.NewRegistry();
    reg->SetRootKey(root);
    // Should the key vanish between the check and the open, false makes the open fail instead of
    // recreating the node.
    if (!reg->KeyExists(key) || !reg->OpenKey(key, false)) return false;
    reg->WriteString(name, value);
    reg->CloseKey();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace drvn
