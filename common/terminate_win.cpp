// Linked into each shipped program, ahead of libstdc++, to keep parts of the
// library out that a GUI program without standard error has no use for.
//
// The default terminate handler prints the demangled type of the exception to
// standard error, which pulls in the demangler and the MinGW printf (about
// 70 KiB); the programs catch every exception, so terminate only ever aborts.
//
// The library's own error raisers build std::logic_error and its kin around a
// reference-counted string, and with them that whole string class (about
// 40 KiB). They report a misuse (a length or position out of range, an
// invalid argument), which the programs never rely on catching by type: every
// guard is a catch-all. Here they raise the programs' own drvn::Error with the
// library's text instead (where the library gives a printf format, which a
// user would be shown raw, a plain text of ours), so that a misuse is never
// taken for an out-of-memory. Only the raiser of bad_alloc
// itself, a real out-of-memory, raises std::bad_alloc.
//
// Traps: every raiser the programs reference must be defined here; one left to
// the library brings in its object file, whose definitions of these then clash
// with ours at link time. Building the drvn::Error's text must not call these
// raisers again: the library's texts are short and never null.
#include <cstdlib>
#include <new>

#include "common/registry.h"

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

namespace {

[[noreturn]] void RaiseMisuse(const char* what) { throw drvn::Error(what); }

}  // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { RaiseMisuse("bad array new length"); }
void __throw_length_error(const char* what) { RaiseMisuse(what); }
void __throw_logic_error(const char* what) { RaiseMisuse(what); }
void __throw_out_of_range(const char* what) { RaiseMisuse(what); }
void __throw_out_of_range_fmt(const char*, ...) { RaiseMisuse("position out of range"); }
void __throw_invalid_argument(const char* what) { RaiseMisuse(what); }

}  // namespace std
