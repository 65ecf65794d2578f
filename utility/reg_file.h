// Registry Editor files (".reg", version 5): what a double-click or
// "reg import" puts back into the registry.
#pragma once

#include <string>

#include "common/registry_tree.h"

namespace drvn {

// The file that restores tree at key_path (such as
// u"HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn"), byte for byte: UTF-16LE
// with a byte-order mark, CRLF line ends, the header line, then each key as
// "[path]" followed by its values, keys in tree order, parents before their
// subkeys.
//
// Values are written as Registry Editor writes them: "name" with "\" and "\""
// escaped, or @ for the unnamed value; a REG_SZ as "text" (escaped the same
// way) when the text form gives back exactly the stored bytes, else as
// hex(1):; a 4-byte REG_DWORD as dword:xxxxxxxx; everything else as hex: for
// REG_BINARY and hex(type): for other types, two hex digits per byte, lines
// wrapped before 80 columns with "\" and a two-blank indent.
std::string RegFileBytes(const std::u16string& key_path, const KeyTree& tree);

}  // namespace drvn
