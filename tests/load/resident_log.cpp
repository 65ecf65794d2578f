/*
 * Writes the entries of the log and reads them back, with one field encoding shared by both
 * directions. Each present field carries its byte count in front, so the reader steps over the
 * value by count and a line feed or blank inside it does not end the entry. ParseResidentLog picks
 * the kind of entry by its first bytes and moves a single position through the text, which
 * ReadField advances field by field. The first mismatch ends the parse, and the entries read
 * before it stay in the result.
 */
#include "tests/load/resident_log.h"

#include <cstdlib>

namespace load {
namespace {

// Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of "+".
void AppendField(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out.append(" -");
    return;
  }
  // "ab c" becomes " 4:ab c". An empty value becomes " 0:", which keeps it apart from a missing
  // one, " -".
  out.append(" ").append(std::to_string(value->size())).append(":").append(*value);
}

// Reads " <length>:<bytes>" or " -" at pos. False when the text does not match
// or is cut short; pos is then left anywhere.
bool ReadField(const std::string& log, size_t& pos, std::optional<std::string>& out) {
  if (pos >= log.size() || log[pos] != ' ') return false;
  ++pos;
  if (pos < log.size() && log[pos] == '-') {
    ++pos;
    out.reset();
    return true;
  }
  const size_t colon = log.find(':', pos);
  if (colon == std::string::npos || colon == pos) return false;
  // strtoul would also take blanks or a sign, so only digits may stand before the colon. This also
  // refuses a colon found further on, in a later field.
  for (size_t i = pos; i < colon; ++i)
    if (log[i] < '0' || log[i] > '9') return false;
  const size_t length = std::strtoul(log.substr(pos, colon - pos).c_str(), nullptr, 10);
  // For " 3:abc" read from 0, colon is 2 and 2 + 1 + 3 = 6 equals the size, so it passes and pos
  // becomes 6; with one byte less it is cut short.
  if (colon + 1 + length > log.size()) return false;
  out = log.substr(colon + 1, length);
  pos = colon + 1 + length;
  return true;
}

}  // namespace

std::string FormatRequest(const TakenRequest& request) {
  std::string out = "Q";
  AppendField(out, request.exec_no);
  AppendField(out, request.url);
  AppendField(out, request.cache_name);
  return out.append("\n");
}

// The reason is written without a length, so it must not hold a line feed: the parser ends it at
// the first one.
std::string FormatEnd(const std::string& reason) {
  std::string out = "E ";
  return out.append(reason).append("\n");
}

std::string FormatStart(const std::string& command_line) {
  std::string out = "S";
  AppendField(out, command_line);
  return out.append("\n");
}

// Empty input gives an empty log that is still well formed.
ResidentLog ParseResidentLog(const std::string& bytes) {
  ResidentLog log;
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes[pos] == 'Q') {
      ++pos;
      TakenRequest request;
      const bool complete =
          ReadField(bytes, pos, request.exec_no) && ReadField(bytes, pos, request.url) &&
          ReadField(bytes, pos, request.cache_name) && pos < bytes.size() && bytes[pos] == '\n';
      if (!complete) {
        log.well_formed = false;
        return log;
      }
      ++pos;
      log.requests.push_back(std::move(request));
    } else if (bytes[pos] == 'S') {
      ++pos;
      std::optional<std::string> command_line;
      // ReadField accepts "-", but a start without a command line makes no sense here, so "S -" is
      // refused.
      if (!ReadField(bytes, pos, command_line) || !command_line || pos >= bytes.size() ||
          bytes[pos] != '\n') {
        log.well_formed = false;
        return log;
      }
      ++pos;
      log.starts.push_back(std::move(*command_line));
    } else if (bytes.compare(pos, 2, "E ") == 0) {
      const size_t end = bytes.find('\n', pos);
      if (end == std::string::npos) {
        log.well_formed = false;
        return log;
      }
      // For "E idle\n" at 0, end is 6, so 6 - 0 - 2 = 4 bytes are taken from 2. A later end
      // replaces this reason.
      log.end_reason = bytes.substr(pos + 2, end - pos - 2);
      pos = end + 1;
    } else {
      log.well_formed = false;
      return log;
    }
  }
  return log;
}

}  // namespace load
