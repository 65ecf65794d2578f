// The controller's command line: the tail handed to the main application, the
// argument splitting its checks rely on, and the file-name part of a path.
// All byte strings in the ANSI code page; double-byte characters are taken
// whole by the caller's lead-byte test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace drvn {

using LeadBytePredicate = std::function<bool(unsigned char)>;

// The command line without its leading blanks and tabs, without the program
// name (in double quotes, or up to the first blank or tab) and without the
// blanks and tabs after it.
std::string CommandTail(const std::string& command_line);

// The program name followed by the arguments, up to (not including) the first
// one that comes out empty. Separators are runs of bytes 0x01..0x20; a double
// quote opens or closes a quoted stretch anywhere and is dropped; pairs of
// empty quotes where an argument begins are skipped; nothing else is special.
std::vector<std::string> SplitParams(const std::string& command_line,
                                     const LeadBytePredicate& is_lead_byte);

// ParamCount: the number of arguments after the program name.
int ParamCount(const std::string& command_line, const LeadBytePredicate& is_lead_byte);

// ParamStr(index) for index >= 1; the empty text past the last argument.
std::string ParamStr(const std::string& command_line, int index,
                     const LeadBytePredicate& is_lead_byte);

// The text after the last "\" or ":" that is not the second byte of a
// double-byte character; the whole path when it has neither.
std::string ExtractFileName(const std::string& path, const LeadBytePredicate& is_lead_byte);

}  // namespace drvn
