// Windows-side helpers for the end-to-end tests: starting a program, finding
// and driving its windows and message boxes, and staging or checking the
// registry with the raw ANSI functions.
//
// Texts that the user sees (window texts, captions, tooltips) are UTF-8 here;
// paths, command lines and registry data are ANSI byte strings, passed on
// unchanged. Every wait is bounded; no function blocks longer than the timeout
// it is given. Nothing here throws except where a comment says so.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

using std::chrono::milliseconds;

// Default bound for waits on a window, a box or a process. A program usually
// shows its first window within about a second under Wine; a busy machine can
// take several.
inline constexpr milliseconds kDefaultWait{10000};

// ---------------------------------------------------------------------------
// Handles and processes

// Move-only owner of a kernel HANDLE; closes it on destruction.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release();
  void Reset();

 private:
  HANDLE h_ = nullptr;
};

// A started program. Move-only; the destructor kills the process if it still
// runs, so a failing test never leaves one behind.
class Process {
 public:
  Process() = default;
  Process(Handle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  ~Process();
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept;

  explicit operator bool() const { return static_cast<bool>(process_); }
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_.get(); }

  // True while the process has not ended.
  bool Running() const;

  // Waits up to timeout for the end; the exit code, or nothing on timeout
  // (the process then keeps running).
  std::optional<DWORD> Wait(milliseconds timeout = kDefaultWait) const;

  // Terminates the process if it runs and waits briefly for it to go.
  void Kill();

 private:
  Handle process_;
  DWORD pid_ = 0;
};

// Starts exe with the command line "\"exe\"" followed, when tail is not empty,
// by one blank and tail. tail is passed byte for byte (CreateProcessA), so
// code page 932 bytes arrive unchanged. working_dir empty = the caller's.
// Returns an empty Process when the start fails three times (Wine fails a start
// now and then under load); each failure is written to stderr.
Process Start(const std::string& exe, const std::string& tail, const std::string& working_dir);

// As Start, with the whole command line given verbatim (program name included).
Process StartRaw(const std::string& exe, const std::string& command_line,
                 const std::string& working_dir);

// A build path in DOS form with backslashes: a Linux host's ("/tmp/x/y.exe")
// as Wine shows it ("Z:\tmp\x\y.exe"), a Windows host's as CMake writes it
// ("C:/x/y.exe") as "C:\x\y.exe". Text without a slash is returned unchanged.
std::string DosPath(const std::string& path);

// A fresh, empty temporary directory removed with its contents on destruction.
class TempDir {
 public:
  TempDir();  // Throws std::runtime_error when it cannot be created.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // no trailing "\"

 private:
  std::string path_;
};

// Removes the folder with everything in it. True when the folder itself has
// gone; false also when it did not exist.
bool RemoveTree(const std::string& dir);

// Small file helpers (ANSI paths). CopyTo and WriteFile return false on failure;
// ReadFile returns nothing when the file cannot be read.
bool CopyTo(const std::string& from, const std::string& to);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::optional<std::string> ReadFileBytes(const std::string& path);

// ---------------------------------------------------------------------------
// Texts

// Bytes for failure messages: printable ASCII as it is, other bytes as \xNN.
std::string Escaped(const std::string& bytes);

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// The window's text (WM_GETTEXT through GetWindowTextW) as UTF-8.
std::string WindowText(HWND window);
std::string ClassName(HWND window);

// ---------------------------------------------------------------------------
// Windows

// Polls (about every 50 ms, up to timeout) for a visible top-level window of
// process pid whose class and title match; an empty class or title matches
// any. nullptr on timeout.
HWND FindTopWindow(DWORD pid, const std::string& class_name, const std::string& title,
                   milliseconds timeout = kDefaultWait);

// Polls like FindTopWindow for a program's main window: visible, without an
// owner, not a dialog box (#32770), with that title (empty = any).
HWND FindMainWindow(DWORD pid, const std::string& title, milliseconds timeout = kDefaultWait);

// All visible top-level windows of process pid right now.
std::vector<HWND> TopWindows(DWORD pid);

// True when the window has gone (no longer a window) within timeout.
bool WaitClosed(HWND window, milliseconds timeout = kDefaultWait);

// A descendant (at any depth) with that control ID, or with that caption;
// nullptr when none.
HWND FindChild(HWND parent, int id);
HWND FindChildByText(HWND parent, const std::string& caption);

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The window's rectangle in its parent's client coordinates; for a top-level
// window, in screen coordinates.
Rect RectInParent(HWND child);
// The window's client area size (left and top are 0).
Rect ClientRect(HWND window);

bool IsEnabled(HWND window);
bool IsVisible(HWND window);
LONG_PTR Style(HWND window);
LONG_PTR ExStyle(HWND window);

// Presses a button the way a click reaches the program: posts WM_COMMAND
// (id, BN_CLICKED, handle) to the button's parent. False when the post fails.
bool ClickButton(HWND button);

// Makes top the foreground (active) window, within about a second. False when
// it did not become so.
bool BringToFront(HWND top);

// Brings top to the front, then types through SendInput. False when the window
// could not be made foreground or the input was not taken.
bool PressKey(HWND top, WORD virtual_key);
bool PressAltKey(HWND top, char letter);  // letter 'A'..'Z'

// The control that has the keyboard focus in window's thread; nullptr when
// none or unknown. A window that was never active has no focus yet: call
// BringToFront first.
HWND FocusedControl(HWND window);

// Moves the mouse over the centre of control and waits up to timeout for a
// visible tooltip of the control's process; its text (UTF-8), or nothing.
std::optional<std::string> HoverTooltip(HWND control, milliseconds timeout = kDefaultWait);

// Moves the mouse to screen position (x, y); used to leave a control.
void MoveMouse(int x, int y);

// Saves what the screen shows of the window as a 24-bit BMP. False on failure.
bool SaveScreenshot(HWND window, const std::string& path);

// ---------------------------------------------------------------------------
// Message boxes

enum class IconKind { kNone, kError, kWarning, kInformation, kQuestion, kUnknown };
const char* ToString(IconKind kind);

struct MessageBoxInfo {
  std::string title;         // UTF-8
  std::string text;          // UTF-8, the Static with ID 0xFFFF
  std::vector<int> buttons;  // IDs of the visible buttons, ascending
  HWND owner = nullptr;      // GetWindow(GW_OWNER)
  IconKind icon = IconKind::kUnknown;
};

// A box as a test expects it: its text and icon.
struct ExpectedBox {
  const char* text;
  IconKind icon;
};
inline ExpectedBox Info(const char* text) { return {text, IconKind::kInformation}; }
inline ExpectedBox Error(const char* text) { return {text, IconKind::kError}; }
inline ExpectedBox Warning(const char* text) { return {text, IconKind::kWarning}; }

inline const std::vector<int> kOkOnly{IDOK};
inline const std::vector<int> kYesNo{IDYES, IDNO};

// Polls probe about every 20 ms until it holds (true) or timeout passes (false).
bool PollFor(milliseconds timeout, const std::function<bool()>& probe);

// Polls for a visible message box (#32770) of process pid with that title
// (empty = any). nullptr on timeout.
HWND WaitMessageBox(DWORD pid, const std::string& title, milliseconds timeout = kDefaultWait);

// Reads everything a test checks of a box. The icon is found by comparing the
// pixels the icon Static shows on screen with each system icon drawn on the
// box's own background; kNone when the box has no visible icon.
MessageBoxInfo ReadMessageBox(HWND box);

// Presses the box's own button id with BM_CLICK. False when the box has no
// such button.
bool PressBoxButton(HWND box, int id);

// ---------------------------------------------------------------------------
// Registry, HKEY_CURRENT_USER, raw ANSI functions. A path may start with "\"
// (stripped). Helpers return false / nothing on failure and never throw.

namespace reg {

// The launch-control node, relative to HKEY_CURRENT_USER.
inline constexpr char kNode[] = "Software\\JavaSoft\\Prefs\\drvn";

// Move-only owner of an HKEY.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Key& operator=(Key&& other) noexcept;
  HKEY get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HKEY h_ = nullptr;
};

struct RawValue {
  DWORD type = 0;
  std::string bytes;  // exactly the stored data
  bool operator==(const RawValue&) const = default;
};

// "(type)bytes" with Escaped bytes; GoogleTest prints values through PrintTo.
std::string ToString(const RawValue& value);
inline void PrintTo(const RawValue& value, std::ostream* os) { *os << ToString(value); }

// Opens an existing key; an empty Key on failure (the error in *error).
Key Open(const std::string& path, REGSAM access, LONG* error = nullptr);

// True when the key exists (opens for reading).
bool KeyExists(const std::string& path);

// Removes the key and everything under it. True also when it did not exist.
bool DeleteTree(const std::string& path);

// Creates the key as needed and stores text as REG_SZ with its terminator.
bool SetString(const std::string& path, const std::string& name, const std::string& text);

// Creates the key as needed and stores bytes exactly, with that type.
bool SetRaw(const std::string& path, const std::string& name, DWORD type, const std::string& bytes);

// A value's type and exact data; nothing when the key or value is missing.
std::optional<RawValue> ReadRaw(const std::string& path, const std::string& name);

// A REG_SZ value's text cut at its first NUL; nothing when missing or of
// another type.
std::optional<std::string> ReadText(const std::string& path, const std::string& name);

// Names of the key's direct subkeys, and all its values; empty when missing.
std::vector<std::string> SubKeys(const std::string& path);
std::map<std::string, RawValue> Values(const std::string& path);

// Every key of the tree at path (by its path relative to path, "" for path
// itself) with its values; empty when the key is missing. Keys that cannot be
// read are left out.
using Tree = std::map<std::string, std::map<std::string, RawValue>>;
Tree Snapshot(const std::string& path);

// Wine's shell reads file associations from HKEY_LOCAL_MACHINE\Software\Classes
// only: makes the shell's "open" of files with extension (".chm") run command,
// such as: "C:\x\Dravenel.exe" "%1". Unregister removes that again. False on
// failure.
bool RegisterOpenCommand(const std::string& extension, const std::string& command);
bool UnregisterOpenCommand(const std::string& extension);

// Makes the key readable but not writable by anyone (DACL "D:(A;;KR;;;WD)")
// and puts the previous DACL back on destruction. ok() is false when the
// change could not be made.
class ReadOnlyGuard {
 public:
  explicit ReadOnlyGuard(const std::string& path);
  ~ReadOnlyGuard();
  ReadOnlyGuard(const ReadOnlyGuard&) = delete;
  ReadOnlyGuard& operator=(const ReadOnlyGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::vector<BYTE> saved_;  // self-relative descriptor with the old DACL
  bool ok_ = false;
};

}  // namespace reg

// ---------------------------------------------------------------------------
// The session lock of the turns at the launch-control record, as another
// process sees it.

// How many handles are open on the named mutex, not counting the one this
// call opens to count them: 0 when no such mutex exists (it went with its
// last handle); nothing when it exists but cannot be opened or counted.
std::optional<unsigned long> MutexHandles(const std::string& name);

// A lock's board as the programs store it: in this session's value of
// HKEY_CURRENT_USER\Software\Dravenel\DrvnTools\Turn named
// "Session <N> <lock name>", REG_BINARY of 28 bytes, little-endian: the
// turn, the deadline, then the boot and the logon of its writer.
struct TurnBoard {
  std::uint32_t turn = 0;
  std::uint64_t deadline_ms = 0;  // on the AwakeMilliseconds() clock
};

// The board of the lock of that name; nothing when the value is missing or
// not 28 bytes of REG_BINARY.
std::optional<TurnBoard> ReadTurnBoard(const std::string& lock_name);

// The clock of the boards' deadlines: time awake (QueryUnbiasedInterruptTime)
// in ms, the same in every process of the machine.
std::uint64_t AwakeMilliseconds();

// ---------------------------------------------------------------------------
// The stand-in main application (Dravenel.exe built from stand_in_app.cpp)
// appends one record per start to the file named by this variable.

inline constexpr char kStandInLogVariable[] = "DRVN_STANDIN_LOG";

struct StandInRecord {
  std::string command_line;  // GetCommandLineA, raw bytes
  std::string current_dir;   // GetCurrentDirectoryA, raw bytes
};

// Parses the log; the records in start order. Empty when missing or unreadable.
std::vector<StandInRecord> ReadStandInLog(const std::string& path);

// Polls up to timeout until the log holds at least count records; returns
// what it holds then.
std::vector<StandInRecord> WaitStandInLog(const std::string& path, size_t count,
                                          milliseconds timeout = kDefaultWait);

// The command-line tail: without leading blanks and tabs, the program name
// (quoted, or up to the first blank or tab) and the blanks and tabs after it.
std::string CommandLineTail(const std::string& command_line);

}  // namespace e2e
