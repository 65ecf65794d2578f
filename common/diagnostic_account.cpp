/*
 * Collects a run's events in memory and renders them as one UTF-8 text block. Add stamps each
 * event and merges repeats, Block formats the header and the events without changing them, and
 * MarkKept drops them once the caller has stored that block, so the order is Add, Block, MarkKept.
 * Trouble outlives MarkKept, while a block after it carries only newer events under a short
 * header. Event text enters as given, so callers pass outside text through Quoted first to keep
 * one event on one line.
 */
#include "common/diagnostic_account.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/fixed_digits.h"
#include "common/redact.h"

namespace drvn {
namespace {

// "medium": the level that the RID of the token's integrity label falls in.
const char* IntegrityName(std::int32_t rid) {
  // Each test is the upper bound of a band, so a value between two levels takes the lower name:
  // 0x2100 gives "medium". A negative RID stands for one that could not be told.
  if (rid < 0) return "unknown";
  if (rid < 0x1000) return "untrusted";
  if (rid < 0x2000) return "low";
  if (rid < 0x3000) return "medium";
  if (rid < 0x4000) return "high";
  return "system";
}

// The header's lines after its first, appended; one string grown in place
// keeps the programs small.
void AppendHeader(std::string& out, Platform& platform, const ProcessFacts& facts) {
  // Both folders go through the redactor before they are quoted; the other facts are written as
  // they are.
  const Redactor redactor(platform);
  out += "  windows: ";
  AppendNumber(out, facts.windows_major);
  out += '.';
  AppendNumber(out, facts.windows_minor);
  out += '.';
  AppendNumber(out, facts.windows_build);
  out += facts.wow64 ? ", WOW64\r\n  code page: " : ", 32-bit\r\n  code page: ";
  AppendNumber(out, facts.ansi_code_page);
  out.append(", user locale: ").append(Quoted(facts.user_locale));
  out.append("\r\n  integrity: ").append(IntegrityName(facts.integrity_rid));
  out.append("\r\n  program folder: ").append(Quoted(redactor.Path(facts.program_folder)));
  out.append("\r\n  current folder: ").append(Quoted(redactor.Path(facts.current_dir)));
  out += "\r\n";
}

}  // namespace

// Digits come out lowest first and are then reversed from start on, leaving the text already in
// out alone: 305 is appended as "503" and turned round. The do loop runs once even for 0, which
// gives "0".
void AppendNumber(std::string& out, std::uint64_t value) {
  const std::size_t start = out.size();
  do {
    out += static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

DiagnosticAccount::DiagnosticAccount(Platform& platform, std::string program)
    : platform_(platform),
      program_(std::move(program)),
      start_{platform.Now(), platform.Milliseconds()} {}

void DiagnosticAccount::Add(NoteKind kind, const std::string& text) {
  // Noted before the merge and the eviction below, so the reason shown in the header survives even
  // when its event is counted on an earlier line or left out.
  if (kind == NoteKind::kTrouble && !trouble_) {
    trouble_ = true;
    first_trouble_ = text;
  }
  const Stamp now{platform_.Now(), platform_.Milliseconds()};
  // Only the text is compared, and only with the latest event: A, B, A stays three lines.
  if (!events_.empty() && events_.back().text == text) {
    events_.back().last = now;
    ++events_.back().count;
    return;
  }
  // When full, the event at index 200 goes, the oldest after the protected first 200. The 1001st
  // line thus pushes out the 201st, and the size never passes kMaxEvents.
  if (events_.size() == kMaxEvents) {
    events_.erase(events_.begin() + kFirstEventsKept);
    ++left_out_;
  }
  events_.push_back(Event{now, now, 1, text});
}

void DiagnosticAccount::AppendStamp(std::string& text, const Stamp& stamp) {
  const ClockTime& t = stamp.time;
  // The sign is written separately, so the division works on a positive number: -330 minutes
  // becomes " -05:30".
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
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
  text += " awake ";
  AppendNumber(text, stamp.awake_ms);
}

void DiagnosticAccount::MarkKept() {
  // With the list empty, a repeat of the last kept event starts a new line with a count of its
  // own.
  events_.clear();
  left_out_ = 0;
  continued_ = true;
}

// Grown in place, one piece at a time: temporaries would make the programs
// larger.
std::string DiagnosticAccount::Block() const {
  const ProcessFacts facts = platform_.ThisProcess();
  std::string block = "==== ";
  block.append(program_).append(", process ");
  AppendNumber(block, facts.process_id);
  if (continued_) {
    block += ", continued\r\n";
  } else {
    block += ", session ";
    AppendNumber(block, facts.session_id);
    block += facts.elevated ? ", elevated\r\n" : ", not elevated\r\n";
    AppendHeader(block, platform_, facts);
    block += "  started: ";
    AppendStamp(block, start_);
    if (trouble_)
      block.append("\r\n  kept: trouble (").append(first_trouble_).append(")\r\n");
    else
      block += "\r\n  kept: record on\r\n";
  }
  for (std::size_t i = 0; i < events_.size(); ++i) {
    // Evictions happen at exactly this index, so the gap belongs before it. Once something was
    // left out the list stays full until MarkKept, so the loop does reach it.
    if (i == kFirstEventsKept && left_out_ > 0) {
      block += '(';
      AppendNumber(block, left_out_);
      block += " events left out)\r\n";
    }
    const Event& event = events_[i];
    AppendStamp(block, event.first);
    block.append(" | ").append(event.text);
    if (event.count > 1) {
      block += " (";
      AppendNumber(block, event.count);
      block += " times, the last at ";
      AppendStamp(block, event.last);
      block += ')';
    }
    block += "\r\n";
  }
  return block += "\r\n";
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
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upwards would pass U+10FFFF: none can lead.
  length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > size) {
    length = 0;
    return 0;
  }
  // Keeps the lead's payload bits: five, four or three for lengths 2, 3 and 4. E2 80 AE gives 0x2,
  // then 0x80, then 0x202E.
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
  // Starts at the sixth hex digit, enough for U+10FFFF, and skips zeros: 0x85 stops at shift 4 and
  // prints "85".
  int shift = 20;
  while (shift > 0 && (c >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

std::string Quoted(const std::string& text, std::size_t max_bytes) {
  // The limit counts bytes of the source, so escapes can make the result longer than max_bytes.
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
      // Only the one bad byte is consumed, so decoding resumes right after it: E2 41 becomes \xE2
      // followed by A.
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
  if (shown < text.size()) {
    out += " (";
    AppendNumber(out, text.size() - shown);
    out += " more bytes)";
  }
  return out;
}

std::string CurrentErrorText() {
  try {
    // Rethrows the exception being handled to learn its type; with none in flight, a bare throw
    // ends the program through std::terminate.
    throw;
  } catch (const std::exception& error) {
    return Quoted(error.what());
  } catch (...) {
    return "unknown error";
  }
}

std::string Ms(std::uint64_t ms) {
  std::string text;
  AppendNumber(text, ms);
  return text += " ms";
}

}  // namespace drvn
