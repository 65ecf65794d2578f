// The blocks that the appending cases write to the diagnostic record's file,
// from the test program and from drvn_record_appender: each names its writer
// and its number in its first and last lines, and holds Japanese UTF-8 text
// between them, one to four lines of it, so that a torn or interleaved block
// never reads as whole.
#pragma once

#include <string>

namespace drvn::test {

inline std::string BlockHeader(int writer, int index) {
  return "begin " + std::to_string(writer) + " " + std::to_string(index) + "\n";
}

inline std::string RecordBlock(int writer, int index) {
  const std::string name = std::to_string(writer) + " " + std::to_string(index);
  std::string block = BlockHeader(writer, index);
  for (int line = 0; line <= index % 4; ++line)
    block += "  書き手 " + name + " の記録 " + std::to_string(line) + "\n";
  return block + "end " + name + "\n";
}

}  // namespace drvn::test
