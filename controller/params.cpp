#include "controller/params.h"

#include <cstddef>

namespace drvn {
namespace {

// Bytes 0x01..0x20 separate arguments; NUL is the end of the command line.
bool IsSeparator(unsigned char byte) { return byte != 0 && byte <= 0x20; }

// The walk over a C-string command line: the system hands it over NUL-ended,
// so an embedded NUL ends it here too.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text.c_str()) {}

  unsigned char Peek(std::size_t ahead = 0) const {
    for (std::size_t i = 0; i < ahead; ++i)
      if (text_[pos_ + i] == '\0') return 0;
    return static_cast<unsigned char>(text_[pos_ + ahead]);
  }
  bool AtEnd() const { return Peek() == 0; }
  void Skip(std::size_t count) { pos_ += count; }

  // Appends the character at the cursor to out and steps over it: a lead
  // byte together with the byte after it, unless that one is the end.
  void TakeCharacter(std::string& out, const LeadBytePredicate& is_lead_byte) {
    std::size_t size = (is_lead_byte(Peek()) && Peek(1) != 0) ? 2 : 1;
    out.append(text_ + pos_, size);
    pos_ += size;
  }

 private:
  const char* text_;
  std::size_t pos_ = 0;
};

// Reads one argument: skips separators and empty quote pairs, then collects
// bytes up to the next separator outside a quoted stretch.
std::string NextParam(Cursor& cursor, const LeadBytePredicate& is_lead_byte) {
  for (;;) {
    while (IsSeparator(cursor.Peek())) cursor.Skip(1);
    if (cursor.Peek() != '"' || cursor.Peek(1) != '"') break;
    cursor.Skip(2);
  }
  std::string param;
  while (!cursor.AtEnd() && !IsSeparator(cursor.Peek())) {
    if (cursor.Peek() != '"') {
      cursor.TakeCharacter(param, is_lead_byte);
      continue;
    }
    cursor.Skip(1);  // the opening quote
    while (!cursor.AtEnd() && cursor.Peek() != '"') cursor.TakeCharacter(param, is_lead_byte);
    if (!cursor.AtEnd()) cursor.Skip(1);  // the closing quote; an open stretch runs to the end
  }
  return param;
}

}  // namespace

std::string CommandTail(const std::string& command_line) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t pos = 0;
  std::size_t size = command_line.size();
  while (pos < size && is_blank(command_line[pos])) ++pos;
  if (pos < size && command_line[pos] == '"') {
    std::size_t close = command_line.find('"', pos + 1);
    pos = (close == std::string::npos) ? size : close + 1;
  } else {
    while (pos < size && !is_blank(command_line[pos])) ++pos;
  }
  while (pos < size && is_blank(command_line[pos])) ++pos;
  return command_line.substr(pos);
}

std::vector<std::string> SplitParams(const std::string& command_line,
                                     const LeadBytePredicate& is_lead_byte) {
  Cursor cursor(command_line);
  std::vector<std::string> params{NextParam(cursor, is_lead_byte)};
  for (std::string param = NextParam(cursor, is_lead_byte); !param.empty();
       param = NextParam(cursor, is_lead_byte)) {
    params.push_back(param);
  }
  return params;
}

int ParamCount(const std::string& command_line, const LeadBytePredicate& is_lead_byte) {
  return static_cast<int>(SplitParams(command_line, is_lead_byte).size()) - 1;
}

std::string ParamStr(const std::string& command_line, int index,
                     const LeadBytePredicate& is_lead_byte) {
  std::vector<std::string> params = SplitParams(command_line, is_lead_byte);
  if (index < 0 || static_cast<std::size_t>(index) >= params.size()) return std::string();
  return params[static_cast<std::size_t>(index)];
}

std::string ExtractFileName(const std::string& path, const LeadBytePredicate& is_lead_byte) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < path.size()) {
    unsigned char byte = static_cast<unsigned char>(path[pos]);
    if (is_lead_byte(byte) && pos + 1 < path.size()) {
      pos += 2;
      continue;
    }
    if (byte == '\\' || byte == ':') start = pos + 1;
    ++pos;
  }
  return path.substr(start);
}

}  // namespace drvn
