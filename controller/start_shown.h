// What the diagnostic record shows of the command tail that the controller
// passes on to the main application it starts.
#pragma once

#include <string>
#include <vector>

#include "common/platform.h"
#include "common/redact.h"

namespace drvn {

// The arguments, UTF-8, as the record shows them, each quoted: a request
// (three arguments, the first "1", "2" or "3") as the handover shows its
// values, the URL and the path redacted:
//   3 args: "1", "https://h/p?[3 chars]", "%USERPROFILE%\\c.dat"
// anything else only as the count and each argument's length:
//   [4 args: 1, 38, 15, 12 chars]
std::string ShownArguments(const std::vector<std::string>& args, const Redactor& redactor);

// The tail (ANSI) split into the arguments that the started main application
// finds, by the rule that splits the request's arguments (controller/params.h),
// and shown as above: the recording layer's ParametersShown for the controller.
std::string ShownStartTail(Platform& platform, const Redactor& redactor,
                           const std::string& command_tail);

}  // namespace drvn
