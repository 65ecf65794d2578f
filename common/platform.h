// The thin layer through which the portable logic reaches Windows.
//
// Win32Platform (platform_win.cpp) is what the programs use; the native tests
// use a recording, scriptable implementation. Texts for the user (message
// texts, titles) are UTF-8 and shown through the wide functions; paths,
// parameters and the command line are ANSI byte strings, passed on unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/registry.h"

namespace drvn {

// An opaque window handle; 0 is "no owner".
using WindowHandle = std::uintptr_t;

// Message-box styles, by their Win32 values.
enum : unsigned {
  kMbOk = 0x00,
  kMbYesNo = 0x04,
  kMbIconError = 0x10,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbConfirm = kMbIconWarning | kMbYesNo,  // 0x34
};

// Message-box answers, by their Win32 values.
enum : int {
  kIdOk = 1,
  kIdYes = 6,
  kIdNo = 7,
};

// How a wait for a named lock ended.
enum class LockWait {
  kAcquired,   // the caller holds the lock
  kAbandoned,  // its last holder ended without releasing it; the caller holds it now
  kTimedOut,   // the bound passed; the caller does not hold it
  kRefused,    // the lock exists but cannot be opened with the rights the programs need,
               // or cannot be waited for: the caller does not hold it, and another
               // program may; the wait has lasted timeout_ms all the same
};

// The small record that the holder of a named lock shares with its waiters
// (see RecordTurn): which turn it is and when the holder will be done. It
// outlives the holder: a holder that ends without releasing (killed) leaves
// its last announcement there for the next one.
struct LockBoard {
  std::uint32_t turn = 0;         // one more for each holder; wraps around
  std::uint64_t deadline_ms = 0;  // Milliseconds() by which the holder will have released;
                                  // a released turn has its release time here
};

struct ClockTime {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int year = 0;    // e.g. 2026
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int millisecond = 0;         // 0..999
  int utc_offset_minutes = 0;  // local time less UTC, e.g. +540 in Japan
};

// Who this process is and where it runs, for the diagnostic record's header.
// A fact that cannot be had keeps its value here.
struct ProcessFacts {
  std::uint32_t process_id = 0;
  std::uint32_t session_id = 0;  // the logon session's number (Terminal Services)
  bool elevated = false;         // runs with an administrator's full rights
  // Windows' own version (not the one a compatibility mode shows), e.g. 10.0.19045.
  std::uint32_t windows_major = 0;
  std::uint32_t windows_minor = 0;
  std::uint32_t windows_build = 0;
  bool wow64 = false;  // a 32-bit process on 64-bit Windows
  std::uint32_t ansi_code_page = 0;
  std::string user_locale;  // e.g. "ja-JP"
  // The token's mandatory integrity level, its RID (0x2000 medium...); -1 unknown.
  std::int32_t integrity_rid = -1;
  // UTF-8, absolute, without a trailing "\" except at a root.
  std::string program_folder;  // of the running .exe
  std::string current_dir;
};

// What a note in the diagnostic record says of the run.
enum class NoteKind {
  kPlain,
  kTrouble,  // the run ends in a way that the user may not understand: its account is
             // kept whatever the record's switch says
};

// How writing a new file, or giving a file a new name, ended.
enum class FileWrite {
  kDone,     // the whole file is there, under the name asked for: written, or renamed
  kExists,   // something of that name was there already; nothing was done
  kInUse,    // another program has the file open; nothing was done, and trying again
             // later may work
  kFailed,   // not done (see each function for what is left)
};

class Platform {
 public:
  virtual ~Platform() = default;

  // A fresh registry object with no root chosen yet. Never null.
  virtual RegistryPtr NewRegistry() = 0;

  // The locale-aware comparison of the user's default locale, no options:
  // true when the two texts compare equal. Case-sensitive, no trimming.
  virtual bool SameText(const std::string& a, const std::string& b) = 0;

  // A modal message box; returns the answer (kIdOk, kIdYes, kIdNo...).
  virtual int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                          unsigned style) = 0;

  // The shell's "open" on path with parameters, in a normal window, no owner,
  // no directory. True when the shell reports that it started the program
  // (or opened the file); false when it reports a failure. Shows nothing.
  virtual bool ShellOpen(const std::string& path, const std::string& parameters) = 0;

  // Lets any process bring a window to the front, as far as this process may
  // grant that (one the user has just started may): the resident main
  // application, a background process, may then show the request it takes
  // up. Nothing is reported.
  virtual void LetAnyProcessComeForward() = 0;

  // The process's current directory, without a trailing "\" except at a root.
  virtual std::string CurrentDir() = 0;

  // True when a file, not a directory, of that name exists.
  virtual bool FileExists(const std::string& path) = 0;

  // The current local date and time.
  virtual ClockTime Now() = 0;

  // The user locale's time separator, UTF-8.
  virtual std::string TimeSeparator() = 0;

  // True when the byte begins a double-byte character of the ANSI code page.
  virtual bool IsLeadByte(unsigned char byte) = 0;

  // The process command line, program name first, as the system holds it.
  virtual std::string CommandLine() = 0;

  // Opens (or creates) the named lock shared by all processes of the session,
  // together with its board, unless the lock is open already, and waits at
  // most timeout_ms for the lock. A lock that cannot be opened is kRefused; a
  // board that cannot be opened leaves the lock in use without a board
  // (ReadLockBoard reports none, WriteLockBoard does nothing). After kTimedOut
  // the lock stays open and may be waited for again; after kAcquired or
  // kAbandoned call ReleaseLock before waiting again. One lock at a time per
  // platform object. A program with a window keeps it painting while it
  // waits, and takes no input meanwhile.
  virtual LockWait WaitForLock(const std::string& name, unsigned timeout_ms) = 0;

  // Releases the lock that WaitForLock gave (kAcquired or kAbandoned) and
  // closes it; only closes it after kTimedOut. Nothing to do when none is
  // open. The board stays as the holder left it.
  virtual void ReleaseLock() = 0;

  // The board of the lock last waited for, in this session, kept where the
  // end of a process does not take it along (it is gone at logoff and
  // restart, as the awake time it holds). False (board untouched) when it has
  // never been written, cannot be read, no WaitForLock has opened it yet, or
  // it was written in another boot or logon, whose awake time is not ours.
  virtual bool ReadLockBoard(LockBoard& board) = 0;

  // Writes the board; call only while holding the lock. Nothing happens when
  // it cannot be written. Raises nothing: a release calls it on every path.
  virtual void WriteLockBoard(const LockBoard& board) = 0;

  // Suspends the calling thread. A program with a window keeps it painting
  // meanwhile, and takes no input.
  virtual void Sleep(unsigned milliseconds) = 0;

  // A monotonic millisecond count of the time the machine has been awake,
  // for measuring waits: it stands still while the machine sleeps or
  // hibernates. Its origin is arbitrary but the same for every process of the
  // session, so that a lock board's deadline means the same to the holder
  // and its waiters.
  virtual std::uint64_t Milliseconds() = 0;

  // Files of the user's own. Paths here are UTF-8 (a user's folder may hold
  // characters outside the ANSI code page), absolute, without a trailing "\".

  // The user's local application-data folder (%LOCALAPPDATA%); empty when it
  // cannot be found.
  virtual std::string LocalAppDataDir() = 0;

  // Creates the folder; its parent must exist. True when the folder exists
  // afterwards, made now or before; false when a reparse point (a junction, a
  // symbolic link) has its name: such a folder is never written to.
  virtual bool MakeDir(const std::string& path) = 0;

  // The names (not paths) of the files directly in the folder, in no set
  // order; empty when it cannot be listed.
  virtual std::vector<std::string> ListFiles(const std::string& folder) = 0;

  // Writes bytes as a new file and flushes them to the disk before it
  // reports kDone. Never replaces anything: kExists when the name is taken.
  // kFailed when the file cannot be made (nothing made) or a write or the flush
  // fails: then the file is removed through its own handle, never by its name,
  // and is left in part only where the system refuses even that.
  virtual FileWrite WriteNewFile(const std::string& path, const std::string& bytes) = 0;

  // Gives the file at from the name to, in the same folder: a rename, which
  // happens whole or not at all (nothing is copied). Never replaces anything:
  // kExists when to is taken. kInUse when the system refuses for now: another
  // program has the file open without letting it be renamed (a virus scanner
  // looking at a file just written), or holds a lock on it, or access is
  // denied, which a scanner holding it causes too but which may also last. On
  // kExists, kInUse and kFailed the file stays at from, unchanged.
  virtual FileWrite MoveToNewName(const std::string& from, const std::string& to) = 0;

  // Removes the file; false when it could not be removed.
  virtual bool RemoveFile(const std::string& path) = 0;

  // The diagnostic record (common/diagnostics.h).

  // A decision that no platform call shows, for the run's account. Does
  // nothing unless a recording layer (common/recording_platform.h) sits on top.
  virtual void Note(NoteKind /*kind*/, const std::string& /*text*/) {}

  virtual ProcessFacts ThisProcess() = 0;

  // The ANSI code page's text as UTF-8.
  virtual std::string AnsiToUtf8(const std::string& ansi) = 0;

  // The user's profile folder (%USERPROFILE%), UTF-8, absolute, without a
  // trailing "\"; empty when it cannot be found.
  virtual std::string UserProfileDir() = 0;

  // What the record compares the user's texts with, to keep the user's name
  // out of them (common/redact.h).

  // True when the two UTF-8 texts are equal under Unicode's simple case
  // folding, as the file system compares names (CompareStringOrdinal,
  // ignoring case): "ÉMILE" equals "émile", full-width "ＴＡＲＯ" equals
  // "ｔａｒｏ", but "taro" not "ｔａｒｏ".
  virtual bool SameTextIgnoringCase(const std::string& a, const std::string& b) = 0;

  // The short (8.3) form of an existing path, UTF-8; empty when the system
  // gives none.
  virtual std::string ShortPath(const std::string& path) = 0;

  // The UTF-8 text as the ANSI code page carries it (what the A functions
  // hand over of it), as UTF-8 again: a character the code page lacks comes
  // back as its best fit or as "?".
  virtual std::string ThroughAnsi(const std::string& utf8) = 0;

  // This computer's name (NetBIOS), UTF-8; empty when it cannot be had.
  virtual std::string ComputerName() = 0;

  // Appends bytes to the end of the file at path (UTF-8, its name ending in
  // ".log"), creating the file but not its folder, with one write: the
  // appends of other processes never come between its bytes, and a failed
  // append leaves no part of them. When the file holds any bytes and would
  // grow past rotate_at, it first becomes older_path, replacing what was
  // there. Renaming and appending happen under a lock that every appender of
  // the user takes, in any session: the file named as path with ".lock" for
  // ".log", opened without sharing. Within one second from the call in all,
  // the lock is waited for and an open of the file that another program's
  // sharing refuses is tried again; without the lock the bytes are appended
  // all the same and nothing is renamed. When the rename was due but not
  // done and the file would grow past four times rotate_at, the bytes go
  // instead to a new file named as path with ".<process id>" before ".log",
  // unless eight such files are there already; a rename removes those
  // written before the last append to the file it renames. A reparse point
  // or a second name (a hard link) at path, or a reparse point at
  // older_path when the rename is due, is refused. False when nothing was
  // appended. Raises nothing.
  virtual bool AppendWhole(const std::string& path, const std::string& older_path,
                           const std::string& bytes, std::uint64_t rotate_at) = 0;

  // Opens the folder (UTF-8 path) in the user's file browser. False when the
  // shell reports a failure.
  virtual bool OpenFolder(const std::string& path) = 0;

  // Why the latest of ShellOpen, OpenFolder, MakeDir, WriteNewFile,
  // MoveToNewName and RemoveFile that failed (false, or not kDone) did: the
  // system's code (a Win32 error code, or kShellCode of
  // common/failure_text.h with the shell's own), for the record; 0 when none
  // is known. Ask right after the failure.
  virtual std::uint32_t LastFailure() { return 0; }
};

}  // namespace drvn
