// How the world names things in its violations and its trace.
#pragma once

#include <optional>
#include <string>

namespace drvn::sim {

// Registry names compare case-insensitively (ASCII).
bool SameName(const std::string& a, const std::string& b);
// One of "1" to "4".
bool IsStateText(const std::optional<std::string>& text);
// "\"text\"", or "nothing".
std::string Quoted(const std::optional<std::string>& text);
// A short name for a message box's text.
const char* BoxLabel(const std::string& text);

}  // namespace drvn::sim
