#include "common/diagnostic_account.h"

#include <exception>
#include <utility>

#include "common/fixed_digits.h"

namespace drvn {

DiagnosticAccount::DiagnosticAccount(Platform& platform, std::string program)
    : platform_(platform), program_(std::move(program)) {}

void DiagnosticAccount::Add(NoteKind kind, const std::string& text) {
  if (kind == NoteKind::kTrouble) trouble_ = true;
  const Stamp now{platform_.Now(), platform_.Milliseconds()};
  if (!events_.empty() && events_.back().text == text) {
    events_.back().last = now;
    ++events_.back().count;
    return;
  }
  if (events_.size() == kMaxEvents) {
    events_.erase(events_.begin() + kFirstEventsKept);
    ++left_out_;
  }
  events_.push_back(Event{now, now, 1, text});
}

std::string DiagnosticAccount::Format(const Stamp& stamp) {
  const ClockTime& t = stamp.time;
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  std::string text;
  AppendFixedDigits(text, t.year, 4);
  text += '-';
  AppendFixedDigits(text, t.month, 2);
  text += '-';
  AppendFixedDigits(text, t.day, 2);
  text += ' ';
  AppendFixedDigits(text, t.hour, 2);
  text += ':';
  AppendFixedDigits(text, t.minute, 2);
  text += ':';
  AppendFixedDigits(text, t.second, 2);
  text += '.';
  AppendFixedDigits(text, t.millisecond, 3);
  text += t.utc_offset_minutes < 0 ? " -" : " +";
  AppendFixedDigits(text, offset / 60, 2);
  text += ':';
  AppendFixedDigits(text, offset % 60, 2);
  return text + " awake " + std::to_string(stamp.awake_ms);
}

void DiagnosticAccount::MarkKept() {
  events_.clear();
  left_out_ = 0;
  continued_ = true;
}

std::string DiagnosticAccount::Block() const {
  const ProcessFacts facts = platform_.ThisProcess();
  std::string block = "==== " + program_ + ", process " + std::to_string(facts.process_id);
  if (continued_)
    block += ", continued\r\n";
  else
    block += ", session " + std::to_string(facts.session_id) +
             (facts.elevated ? ", elevated" : ", not elevated") + "\r\n";
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (i == kFirstEventsKept && left_out_ > 0)
      // Not "(" + std::to_string(...): a false -Wrestrict of GCC 12 at -O3.
      block.append("(").append(std::to_string(left_out_)).append(" events left out)\r\n");
    const Event& event = events_[i];
    block += Format(event.first) + " | " + event.text;
    if (event.count > 1)
      block +=
          " (" + std::to_string(event.count) + " times, the last at " + Format(event.last) + ")";
    block += "\r\n";
  }
  return block + "\r\n";
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The character that a well-formed UTF-8 sequence at text[at] (within the
// first size bytes) encodes, and its length; length 0 when the bytes there
// are no such sequence (a stray or missing continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF).
char32_t DecodeUtf8(const std::string& text, std::size_t at, std::size_t size,
                    std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > size) {
    length = 0;
    return 0;
  }
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) {
      length = 0;
      return 0;
    }
    c = (c << 6) | (byte & 0x3F);
  }
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) length = 0;
  return c;
}

// What a viewer might take for a line break, or that reorders what follows:
// the C1 controls, the line and paragraph separators and the bidirectional
// controls.
bool IsInvisibleControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// "\u{202E}": upper-case hex digits, no leading zeros.
void AppendCharacterEscape(std::string& out, char32_t c) {
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && (c >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

std::string Quoted(const std::string& text, std::size_t max_bytes) {
  std::size_t shown = text.size() < max_bytes ? text.size() : max_bytes;
  // Not inside a UTF-8 character.
  while (shown > 0 && shown < text.size() &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
    --shown;
  std::string out = "\"";
  for (std::size_t i = 0; i < shown;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendByteEscape(out, byte);
      } else {
        if (byte == '"' || byte == '\\') out += '\\';
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text, i, shown, length);
    if (length == 0) {
      AppendByteEscape(out, byte);
      ++i;
    } else {
      if (IsInvisibleControl(c))
        AppendCharacterEscape(out, c);
      else
        out.append(text, i, length);
      i += length;
    }
  }
  out += "\"";
  if (shown < text.size()) out += " (" + std::to_string(text.size() - shown) + " more bytes)";
  return out;
}

std::string CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return Quoted(error.what());
  } catch (...) {
    return "unknown error";
  }
}

std::string Ms(std::uint64_t ms) { return std::to_string(ms) + " ms"; }

}  // namespace drvn
