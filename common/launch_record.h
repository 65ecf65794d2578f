// The launch-control record: the main application's preferences node and the
// five accessors through which both programs reach it.
//
// Each accessor creates its own registry object, works on one value and
// destroys the object before returning, on every path. None of them throws:
// failures come back as an empty text, false or -1.
#pragma once

#include <string>

#include "common/platform.h"
#include "common/registry.h"

namespace drvn {

inline constexpr char kKeyPath[] = "\\Software\\JavaSoft\\Prefs\\drvn";
inline constexpr char kStateValue[] = "rockdata";
inline constexpr char kExecNoValue[] = "execno";
inline constexpr char kUrlValue[] = "paramurl";
inline constexpr char kCacheNameValue[] = "localcachename";

inline constexpr char kCodeNotObtained[] = "0";
inline constexpr char kCodeEnded[] = "1";
// The same code, written by a handover: a request is pending for the
// resident instance to take up.
inline constexpr char kCodePending[] = "1";
inline constexpr char kCodeResident[] = "2";
inline constexpr char kCodeRunning[] = "3";
inline constexpr char kCodeReleasing[] = "4";

inline constexpr char kClearedExecNo[] = "0";
inline constexpr char kClearedText[] = "empty";

inline constexpr RootKey kRoot = RootKey::kCurrentUser;

// "0" is tested by bytes: the marker for control data that could not be
// obtained.
bool IsNotObtained(const std::string& text);

// True when text compares equal to code under the locale-aware comparison.
// Callers test IsNotObtained first.
bool IsCode(Platform& platform, const std::string& text, const char* code);

// True when text is one of the four state codes, "1" to "4".
bool IsStateCode(Platform& platform, const std::string& text);

// Controller side. Opens the node creating it and its parents; when the value
// is missing, stores def first. Empty text when the node cannot be opened or
// created, the seed write fails, or the value is not a string.
std::string ReadValueSeeding(Platform& platform, const std::string& key, const std::string& name,
                             RootKey root, const std::string& def);

// Controller side. Opens the node creating it and its parents and stores the
// value. False when the open or the store fails.
bool WriteValueCreating(Platform& platform, const std::string& key, const std::string& name,
                        RootKey root, const std::string& value);

// Utility side; creates nothing. 1 when the key exists, 0 when not, -1 when the
// check raised an error.
int NodeExists(Platform& platform, const std::string& key, RootKey root);

// Utility side, and the controller's wait for a request to be taken up;
// creates nothing. Empty text when the node or value is missing,
// the node cannot be opened with full access, or the value is not a string.
std::string ReadValueIfPresent(Platform& platform, const std::string& key, const std::string& name,
                               RootKey root);

// Utility side; never creates the node. True only when the node exists, opens
// with full access and the store succeeds.
bool WriteValueIfNodeExists(Platform& platform, const std::string& key, const std::string& name,
                            RootKey root, const std::string& value);

}  // namespace drvn
