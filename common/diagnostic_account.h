// One run's account for the diagnostic record: what the program found, did
// and showed, in memory until the run ends (common/diagnostics.h decides
// whether it is kept).
//
// Each event is one line, stamped with the local time (milliseconds and UTC
// offset) and the awake-time clock that the turns use (Platform::
// Milliseconds), so that the accounts of programs that ran together can be
// lined up. An event that repeats the one before (a poll that reads the same
// code) is counted on that line, with the time of its last repetition. A
// run that lasts (the utility's window) keeps its first and its latest
// events, kMaxEvents in all, and says how many it left out between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"

namespace drvn {

// A message box's text, and what the account calls it.
struct BoxMeaning {
  const char* text;     // UTF-8, as shown
  const char* meaning;  // English, stable: support searches for it
};

class DiagnosticAccount {
 public:
  static constexpr std::size_t kMaxEvents = 1000;
  static constexpr std::size_t kFirstEventsKept = 200;

  // program: its name and version, e.g. "DrvnController 0.0.4.0". The clock
  // and the process facts come from platform, which must outlive the account.
  DiagnosticAccount(Platform& platform, std::string program);

  void Add(NoteKind kind, const std::string& text);
  void Add(const std::string& text) { Add(NoteKind::kPlain, text); }

  // True once an event of kind kTrouble has been added; stays true after
  // the events have been kept.
  bool trouble() const { return trouble_; }

  // Events added since the last MarkKept (or since the start).
  bool has_events() const { return !events_.empty(); }

  // The account as UTF-8 text, lines ended by "\r\n": a header, every event
  // not kept yet, and an empty line. The header's first line names the
  // program and this process ("==== <program>, process N, session N,
  // [not ]elevated"); its further lines, each beginning with two blanks, say
  // where it ran (Windows, code page, locale, integrity level, its folders,
  // redacted), when it started, and why the block is kept: the first
  // trouble's event, or else the record's switch. Asks platform for the
  // redaction's texts. Once part of the run has been kept, the header is the
  // one line "==== <program>, process N, continued": the block goes on the
  // earlier one of the same process.
  std::string Block() const;

  // The events so far are in the record: they are left out of every later
  // block, which continues this one.
  void MarkKept();

 private:
  struct Stamp {
    ClockTime time;
    std::uint64_t awake_ms = 0;
  };
  struct Event {
    Stamp first;
    Stamp last;
    std::size_t count = 1;
    std::string text;
  };
  static void AppendStamp(std::string& text, const Stamp& stamp);

  Platform& platform_;
  std::string program_;
  Stamp start_;
  std::string first_trouble_;
  std::vector<Event> events_;
  std::size_t left_out_ = 0;
  bool trouble_ = false;
  bool continued_ = false;
};

// Quotes a text for an event line, so that it stays on its line, reads as it
// is in any viewer, and can be turned back into the bytes it shows: a quote as
// \", a backslash as \\, an ASCII control character and a byte that is no
// part of well-formed UTF-8 as \xNN, a C1 control, U+2028, U+2029 and a
// bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) as \u{N} (upper-case hex); at most max_bytes of it (never
// half a UTF-8 character), with the length of what is cut off.
std::string Quoted(const std::string& text, std::size_t max_bytes = 300);

// The account's text for the error being handled: what() of a
// std::exception, quoted, else "unknown error". Call only inside a catch
// block.
std::string CurrentErrorText();

// "1234 ms".
std::string Ms(std::uint64_t ms);

}  // namespace drvn
