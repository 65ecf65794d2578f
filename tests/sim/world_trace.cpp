// The trace of a schedule, and the names it gives things.
#include <cctype>
#include <cstdio>
#include <utility>

#include "controller/messages.h"
#include "tests/sim/world.h"
#include "tests/sim/world_text.h"
#include "utility/messages.h"

namespace drvn::sim {
namespace {

std::string Folded(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) { return Folded(a) == Folded(b); }

// No value gives false, so a caller may dereference the text once this has returned true.
bool IsStateText(const std::optional<std::string>& text) {
  return text && (*text == "1" || *text == "2" || *text == "3" || *text == "4");
}

// Whole-number arithmetic, cut into seconds and a remainder padded to three digits: 5007 ms gives
// "5.007 s", where unpadded digits would read as 5.7 s.
std::string Seconds(Ms ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string Quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("nothing");
}

const char* BoxLabel(const std::string& text) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {kMsgProgramMissing, "program missing"},
      {kMsgAlreadyRunning, "already running"},
      {kMsgReleasing, "releasing"},
      {kMsgControlDataInvalid, "invalid control data"},
      {kMsgControlException, "exception"},
      {kMsgHandoverFailed, "handover failed"},
      {kMsgParametersInvalid, "parameters invalid"},
      {kMsgReleaseConfirm, "confirm release"},
      {kMsgReleased, "released"},
      {kMsgReleaseFailed, "release failed"},
      {kMsgAlreadyReleased, "already released"},
      {kMsgRunningNoRelease, "running, not released"},
      {kMsgAlreadyReleasing, "already releasing"},
      {kMsgControlDataResetting, "invalid data, resetting"},
      {kMsgReleaseError, "release error"},
      {kMsgResetConfirm, "confirm reset"},
      {kMsgResetDone, "reset done"},
      {kMsgResetFailed, "reset failed"},
      {kMsgResetError, "reset error"},
      {kMsgDeleteConfirm, "confirm deletion"},
      {kMsgForceDeleteConfirm, "confirm forced deletion"},
      {kMsgDeleted, "deleted"},
      {kMsgDeleteFailed, "deletion failed"},
      {kMsgNotEnded, "not ended"},
      {kMsgInvalidControlData, "invalid control data"},
      {kMsgDeleteError, "deletion error"},
      {kMsgControlDataNotObtained, "control data not obtained"},
      {kMsgNoControlData, "no control data"},
      {kMsgKeyOpenFailed, "key open failed"},
      {kMsgNoKey, "no key"},
  };
  // Compares contents, not pointers, and the first match wins. Two of the messages share the label
  // "invalid control data", so the trace does not tell them apart.
  for (const auto& [message, label] : kLabels)
    if (text == message) return label;
  return "an unknown box";
}

// A text equal to the actor's own last one is folded into that line, even if other actors have
// written lines since. An actor polling the same value at 100, 200 and 300 ms leaves one line at
// 100 with repeats 3 and until 300.
void World::Note(int a, const std::string& text) {
  if (!tracing_) return;
  auto last = last_line_.find(a);
  if (last != last_line_.end() && trace_[last->second].text == text) {
    TraceLine& line = trace_[last->second];
    ++line.repeats;
    line.until = now();
    return;
  }
  // Kept as an index, since push_back may move the lines; the size before the push is the new
  // line's place.
  last_line_[a] = trace_.size();
  trace_.push_back(TraceLine{now(), now(), a, text, 1});
}

std::string World::Trace() const {
  std::string out;
  for (const TraceLine& line : trace_) {
    char head[64];
    // Lines stand in the order of their first occurrence. A negative actor is the world itself and
    // must not index info_.
    std::snprintf(head, sizeof(head), "%12s  %-6s ", Seconds(line.at).c_str(),
                  line.actor >= 0 ? info_[line.actor].name.c_str() : "world");
    out += head + line.text;
    if (line.repeats > 1)
      out += "  (x" + std::to_string(line.repeats) + ", until " + Seconds(line.until) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace drvn::sim
