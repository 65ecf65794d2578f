// Linked into each shipped program, ahead of libstdc++, to keep parts of the
// library out that a GUI program without standard error has no use for.
//
// The default terminate handler prints the demangled type of the exception to
// standard error, which pulls in the demangler and the MinGW printf (about
// 70 KiB); the programs catch every exception, so terminate only ever aborts.
//
// The library's own error raisers build std::logic_error and its kin around a
// reference-counted string, and with them that whole string class (about
// 40 KiB). They report a misuse of a container (a length or position out of
// range), which the programs never rely on catching by type: every guard is a
// catch-all. Here they raise std::bad_alloc instead, which those guards catch
// the same way. Trap: every raiser the programs reference must be defined
// here; one left to the library brings in its object file, whose definitions
// of these then clash with ours at link time.
#include <cstdlib>
#include <new>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_alloc(); }
void __throw_length_error(const char*) { throw bad_alloc(); }
void __throw_logic_error(const char*) { throw bad_alloc(); }
void __throw_out_of_range(const char*) { throw bad_alloc(); }
void __throw_out_of_range_fmt(const char*, ...) { throw bad_alloc(); }
void __throw_invalid_argument(const char*) { throw bad_alloc(); }

}  // namespace std
