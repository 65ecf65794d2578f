// Linked into each shipped program, ahead of libstdc++: replaces the library's
// default terminate handler, which prints the demangled type of the exception
// to standard error. That handler pulls in the whole demangler and the MinGW
// printf (about 70 KiB); a GUI program has no standard error to print to, and
// the programs catch every exception, so terminate only ever aborts.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
