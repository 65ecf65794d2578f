// The process's DLL search order, set once at start by each program, first
// of all (startup_hardening_win.cpp).
#pragma once

namespace drvn {

// Makes every later load of a DLL by name, by our code or by a system DLL
// (user32 and comctl32 load others by name), search the system directory
// only, so that no DLL planted in the program's folder or the current
// directory is ever taken. Where the system cannot do that (Windows Vista and
// 7 without update KB2533623, which lack SetDefaultDllDirectories), it at
// least takes the current directory out of the search. Call it before anything
// can load a DLL. Never fails: the DLLs that the import table names are loaded
// before it runs and are not affected.
void UseSystemDllSearchOrder();

}  // namespace drvn
