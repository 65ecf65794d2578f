/*
 * Turns a command tail into one line for the record: ShownStartTail splits and converts it, then
 * ShownArguments picks the redacted request form or the bare lengths.
 */
#include "controller/start_shown.h"

#include "common/diagnostic_account.h"
#include "controller/params.h"

namespace drvn {

std::string ShownArguments(const std::vector<std::string>& args, const Redactor& redactor) {
  if (args.size() == 3 && (args[0] == "1" || args[0] == "2" || args[0] == "3"))
    return "3 args: " + Quoted(args[0]) + ", " + Quoted(redactor.Url(args[1])) + ", " +
           Quoted(redactor.Path(args[2]));
  std::string out = "[";
  out.append(std::to_string(args.size())).append(" args");
  for (std::size_t i = 0; i < args.size(); ++i)
    out.append(i == 0 ? ": " : ", ").append(std::to_string(args[i].size()));
  return out.append(args.empty() ? "]" : " chars]");
}

// Behind a program name, as in the command line that the arguments come from.
std::string ShownStartTail(Platform& platform, const Redactor& redactor,
                           const std::string& command_tail) {
  std::vector<std::string> args = SplitParams(
      "x " + command_tail, [&](unsigned char byte) { return platform.IsLeadByte(byte); });
  // SplitParams returns at least one element, here the "x", so an empty tail leaves none and shows
  // as [0 args].
  args.erase(args.begin());
  // Converted only after the split, whose lead-byte test needs the ANSI bytes.
  for (std::string& arg : args) arg = platform.AnsiToUtf8(arg);
  return ShownArguments(args, redactor);
}

}  // namespace drvn
