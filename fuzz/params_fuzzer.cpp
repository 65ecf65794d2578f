// libFuzzer target for the controller's command line: the argument splitter,
// the command-line tail and the file-name part of a path.
//
// The input is a command line as the system holds it: bytes up to the first
// NUL. Each input is checked under the code page 932 lead-byte test and under
// a single-byte code page. The checks are properties of the results, not a
// second splitter; a violated one prints what failed and aborts, which
// libFuzzer reports as a finding with the input saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller/params.h"

namespace {

using drvn::LeadBytePredicate;

bool IsCp932LeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsNeverLeadByte(unsigned char) { return false; }

bool IsSeparator(unsigned char b) { return b >= 0x01 && b <= 0x20; }
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

void PrintEscaped(const char* label, const std::string& s) {
  std::fprintf(stderr, "  %s (%zu bytes): \"", label, s.size());
  for (unsigned char c : s) {
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fputs("\"\n", stderr);
}

[[noreturn]] void Fail(const char* what, const std::string& input, const std::string& got = {}) {
  std::fprintf(stderr, "\nPROPERTY VIOLATED: %s\n", what);
  PrintEscaped("input", input);
  PrintEscaped("got", got);
  std::abort();
}

void Check(bool ok, const char* what, const std::string& input, const std::string& got = {}) {
  if (!ok) Fail(what, input, got);
}

// The characters of s as the lead-byte test walks them from its start: the
// start offset of each one. A lead byte takes the next byte whatever it is; a
// lead byte in the last position stands alone.
std::vector<size_t> CharStarts(const std::string& s, const LeadBytePredicate& is_lead) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i += is_lead(static_cast<unsigned char>(s[i])) ? 2 : 1) {
    starts.push_back(i);
  }
  return starts;
}

// True at offset i of s when the character starting there is the single byte c.
bool IsSingleByteChar(const std::string& s, size_t i, char c, const LeadBytePredicate& is_lead) {
  return s[i] == c && !is_lead(static_cast<unsigned char>(c));
}

// s without its double-quote characters (a quote byte taken by a lead byte stays).
std::string WithoutQuoteChars(const std::string& s, const LeadBytePredicate& is_lead) {
  std::string out;
  for (size_t start : CharStarts(s, is_lead)) {
    if (IsSingleByteChar(s, start, '"', is_lead)) continue;
    out.append(s, start, is_lead(static_cast<unsigned char>(s[start])) ? 2 : 1);
  }
  return out;
}

size_t QuoteCharCount(const std::string& s, const LeadBytePredicate& is_lead) {
  size_t n = 0;
  for (size_t start : CharStarts(s, is_lead)) n += IsSingleByteChar(s, start, '"', is_lead);
  return n;
}

// True when s's last character is a lead byte with no second byte.
bool EndsWithLoneLeadByte(const std::string& s, const LeadBytePredicate& is_lead) {
  std::vector<size_t> starts = CharStarts(s, is_lead);
  return !starts.empty() && starts.back() == s.size() - 1 &&
         is_lead(static_cast<unsigned char>(s.back()));
}

// The split of a command line that holds no double quote: runs of separator
// characters between the words, a lead byte taking the next byte with it.
std::vector<std::string> SplitWithoutQuotes(const std::string& s,
                                            const LeadBytePredicate& is_lead) {
  std::vector<std::string> words;
  std::string word;
  for (size_t start : CharStarts(s, is_lead)) {
    bool lead = is_lead(static_cast<unsigned char>(s[start]));
    if (!lead && IsSeparator(static_cast<unsigned char>(s[start]))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    word.append(s, start, lead ? 2 : 1);
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void CheckSplit(const std::string& line, const LeadBytePredicate& is_lead) {
  const std::vector<std::string> args = drvn::SplitParams(line, is_lead);
  const int count = drvn::ParamCount(line, is_lead);
  const int expected_count = args.empty() ? 0 : static_cast<int>(args.size()) - 1;
  Check(count == expected_count, "ParamCount differs from the arguments SplitParams returns", line);

  // Each ParamStr call splits the whole line again: past 16 arguments only the
  // first and last 8 are compared, which keeps long inputs fast.
  for (int i = 1; i <= count + 2; ++i) {
    if (i > 8 && i < count - 7) i = count - 7;
    std::string expected = i <= count ? args[static_cast<size_t>(i)] : std::string();
    std::string got = drvn::ParamStr(line, i, is_lead);
    Check(got == expected, "ParamStr differs from SplitParams", line, got);
  }
  Check(drvn::ParamStr(line, 1000000, is_lead).empty(), "ParamStr far past the end is not empty",
        line);

  const std::string unquoted = WithoutQuoteChars(line, is_lead);
  size_t search_from = 0;
  for (size_t a = 0; a < args.size(); ++a) {
    const std::string& arg = args[a];
    if (a > 0) Check(!arg.empty(), "an argument after the program name is empty", line);
    Check(QuoteCharCount(arg, is_lead) == 0, "an argument holds a double quote", line, arg);

    // A double-byte character is never cut: a lone lead byte can end an
    // argument only where the command line itself ends with one.
    if (EndsWithLoneLeadByte(arg, is_lead)) {
      Check(a + 1 == args.size() && EndsWithLoneLeadByte(line, is_lead),
            "an argument ends inside a double-byte character", line, arg);
    }

    // Only quotes are dropped inside an argument, and arguments come in the
    // order of the command line without overlapping.
    size_t at = unquoted.find(arg, search_from);
    Check(at != std::string::npos,
          "an argument is not a piece of the command line without its quotes, in order", line, arg);
    search_from = at + arg.size();
  }

  if (QuoteCharCount(line, is_lead) == 0) {
    std::vector<std::string> words = SplitWithoutQuotes(line, is_lead);
    bool same = args == words || (words.empty() && args == std::vector<std::string>{""});
    Check(same, "without quotes the split is not the split at separator runs", line);
  }

  // Outside a quoted stretch, one more blank-separated word is one more
  // argument, the earlier ones unchanged.
  if (!args.empty() && !args[0].empty() && QuoteCharCount(line, is_lead) % 2 == 0 &&
      !EndsWithLoneLeadByte(line, is_lead)) {
    std::vector<std::string> longer = args;
    longer.push_back("x");
    Check(drvn::SplitParams(line + " x", is_lead) == longer,
          "appending an unquoted word outside quotes does not append one argument", line);
  }
}

void CheckFileName(const std::string& path, const LeadBytePredicate& is_lead) {
  const std::string name = drvn::ExtractFileName(path, is_lead);
  Check(
      name.size() <= path.size() && path.compare(path.size() - name.size(), name.size(), name) == 0,
      "the file-name part is not a suffix of the path", path, name);

  const size_t begin = path.size() - name.size();
  bool separator_before = false;
  bool separator_inside = false;
  for (size_t start : CharStarts(path, is_lead)) {
    bool separator =
        IsSingleByteChar(path, start, '\\', is_lead) || IsSingleByteChar(path, start, ':', is_lead);
    if (!separator) continue;
    if (start + 1 == begin) separator_before = true;
    if (start >= begin) separator_inside = true;
  }
  // With no separator before it, the part is the whole path, which then holds none.
  Check(!separator_inside, "the file-name part holds a separator character", path, name);
  Check(begin == 0 || separator_before, "the file-name part does not begin right after a separator",
        path, name);
}

void CheckTail(const std::string& line) {
  const std::string tail = drvn::CommandTail(line);
  Check(
      tail.size() <= line.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0,
      "the tail is not a suffix of the command line", line, tail);
  Check(tail.empty() || !IsBlankOrTab(tail[0]), "the tail begins with a blank or tab", line, tail);

  const size_t tail_begin = line.size() - tail.size();
  size_t i = 0;
  while (i < line.size() && IsBlankOrTab(line[i])) ++i;
  size_t name_end;  // one past the program name's last byte
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    if (close == std::string::npos) {
      Check(tail.empty(), "an unclosed quoted program name leaves a tail", line, tail);
      return;
    }
    Check(tail_begin > close, "the tail begins inside the quoted program name", line, tail);
    // After the closing quote the name may go on up to a blank or tab, or end
    // there; either way only blanks and tabs lie between it and the tail.
    name_end = close + 1;
    size_t word_end = name_end;
    while (word_end < line.size() && !IsBlankOrTab(line[word_end])) ++word_end;
    if (tail_begin >= word_end) name_end = word_end;
  } else {
    name_end = i;
    while (name_end < line.size() && !IsBlankOrTab(line[name_end])) ++name_end;
  }
  Check(tail_begin >= name_end, "the tail begins inside the program name", line, tail);
  for (size_t k = name_end; k < tail_begin; ++k) {
    Check(IsBlankOrTab(line[k]), "the tail leaves out more than blanks after the name", line, tail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string line(bytes, strnlen(bytes, size));

  for (const LeadBytePredicate& is_lead :
       {LeadBytePredicate(IsCp932LeadByte), LeadBytePredicate(IsNeverLeadByte)}) {
    CheckSplit(line, is_lead);
    CheckFileName(line, is_lead);
    for (const std::string& arg : drvn::SplitParams(line, is_lead)) CheckFileName(arg, is_lead);
  }
  CheckTail(line);
  return 0;
}
