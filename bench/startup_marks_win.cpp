// The marked builds' side of common/startup_marks.h.
#include <windows.h>

#include "common/startup_marks.h"

namespace drvn {

// Never fails: without the benchmark's shared memory the marks are dropped.
void StartupMark(StartupStep step) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);  // before the first mark's opening, which counts to the next
  static LONGLONG* slots = [] {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, kStartupMarksName);
    return mapping ? static_cast<LONGLONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                   : nullptr;
  }();
  if (slots) slots[step] = now.QuadPart;
}

}  // namespace drvn
