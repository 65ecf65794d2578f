// The log that the resident stand-in (resident_app.cpp) appends to and the load
// tests read back. Plain bytes, one entry per line:
//
//   "Q <execno> <paramurl> <localcachename>\n"  a request taken up
//   "E released\n" / "E idle\n" / "E ran\n"     the stand-in ended, and why
//   "S <command line>\n"                        started as Dravenel.exe
//
// where each request field is "<decimal length>:<bytes>" (any bytes, line
// feeds included) or "-" for a value that was missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace load {

// One request as the stand-in read it, already decoded.
struct TakenRequest {
  std::optional<std::string> exec_no, url, cache_name;
  bool operator==(const TakenRequest&) const = default;
};

struct ResidentLog {
  std::vector<TakenRequest> requests;  // in the order they were taken up
  std::string end_reason;              // the last end's reason; empty before the first
  std::vector<std::string> starts;     // raw command lines of its starts as Dravenel.exe
  bool well_formed = true;             // false when a line could not be parsed
};

inline constexpr char kEndReleased[] = "released";
inline constexpr char kEndIdle[] = "idle";
// Started as a main application without residency, it ran and ended.
inline constexpr char kEndRan[] = "ran";

std::string FormatRequest(const TakenRequest& request);
std::string FormatEnd(const std::string& reason);
std::string FormatStart(const std::string& command_line);

// Parses a whole log; stops at the first entry that does not match, with
// well_formed false. The stand-in writes each entry with one call, before it
// sets rockdata back, so a log read after that is complete.
ResidentLog ParseResidentLog(const std::string& bytes);

}  // namespace load
