#include "tests/e2e/ui_automation.h"

#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

constexpr milliseconds kPollStep{50};

// Calls probe every kPollStep until it gives true or timeout has passed; the
// last result.
bool PollUntil(milliseconds timeout, const std::function<bool()>& probe) {
  // The probe runs before the clock is looked at, so a timeout of 0 still probes once and a probe
  // follows the last sleep. With 120 ms the probes come at about 0, 50, 100 and 150 ms. The steady
  // clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// Serves both EnumWindows and EnumChildWindows. The LPARAM carries the address of the caller's
// vector, which stays valid because the enumeration ends before the call returns. TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectWindow(HWND window, LPARAM out) {
  reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
  return TRUE;
}

// Holds children of children too, so a caller that wants direct children only must compare
// GetParent, as ReadMessageBox does.
std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::vector<HWND> AllTopWindows() {
  std::vector<HWND> found;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A window destroyed since it was listed leaves pid at 0, which matches no program that a test
// started.
DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char above 0x7F can have; hence
  // the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Screen pixels, for the icon comparison and screenshots.

// A 32-bit top-down bitmap in a memory DC; pixels as 0x00RRGGBB.
class Canvas {
 public:
  // Failures are not thrown: they leave bits_ or old_ null, and ok() tells.
  Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // The negative height asks for rows from the top down, so that At can index with y * width +
    // x. Rows of 32-bit pixels need no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ =
        CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
  // one goes back in first.
  ~Canvas() {
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  // A copy would release the same DC and bitmap a second time.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Must hold before At or Fill is used, since both go through bits_ unchecked.
  bool ok() const { return bits_ != nullptr && old_ != nullptr; }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The top byte of a 32-bit BI_RGB pixel carries no colour and may hold anything, so it is masked
  // off before comparisons.
  DWORD At(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFFu; }

  void Fill(DWORD rgb) { std::fill(bits_, bits_ + width_ * height_, rgb); }

  // Copies the screen rectangle at (x, y) of this canvas's size.
  bool GrabScreen(int x, int y) {
    HDC screen = GetDC(nullptr);
    // CAPTUREBLT takes layered windows into the copy as well.
    const BOOL done = BitBlt(dc_, 0, 0, width_, height_, screen, x, y, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    // GDI may batch its drawing. The flush completes it before the pixels are read directly
    // through bits_.
    GdiFlush();
    return done != 0;
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  DWORD* bits_ = nullptr;
};

// A COLORREF keeps red in the lowest byte, the canvas keeps blue there: 0x00112233 becomes
// 0x00332211.
DWORD ColorRefToPixel(COLORREF c) {
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Compares channel by channel and allows a distance of 8, so that slight shading does not count:
// 0xF0 is near 0xE8 but not near 0xE7.
bool Near(DWORD a, DWORD b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 8 || d < -8) return false;
  }
  return true;
}

// Share of pixels that differ, 0..1.
double Difference(const Canvas& a, const Canvas& b) {
  // Both canvases must have the same size, not empty: b is read at a's coordinates and the count
  // is divided by a's area. MatchIcon makes both w by h after ruling out an empty rectangle.
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!Near(a.At(x, y), b.At(x, y))) ++differing;
  return static_cast<double>(differing) / (a.width() * a.height());
}

bool Uniform(const Canvas& c, DWORD rgb) {
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (!Near(c.At(x, y), rgb)) return false;
  return true;
}

// Gives the first visible static of icon type. The type is a number in the low style bits, not a
// flag, so it is masked out and compared as a whole.
HWND IconStatic(HWND box) {
  for (HWND child : Descendants(box)) {
    if (Lower(ClassName(child)) != "static" || !IsWindowVisible(child)) continue;
    if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return child;
  }
  return nullptr;
}

// One attempt at telling the icon that the static shows: kNone when it shows
// only background (blank, or not painted yet), kUnknown when the pixels match
// no system icon.
IconKind MatchIcon(HWND icon_static) {
  // Judges by the screen, so a window lying over the static is compared too. Each system icon is
  // drawn on each possible background, in its own size and stretched, and the closest drawing
  // wins.
  RECT r;
  if (!GetWindowRect(icon_static, &r)) return IconKind::kUnknown;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return IconKind::kNone;
  Canvas shown(w, h);
  if (!shown.ok() || !shown.GrabScreen(r.left, r.top)) return IconKind::kUnknown;

  // The background the icon was drawn on: the pixel just left of the static,
  // its top-left corner (icons leave corners transparent) and the face colours.
  std::vector<DWORD> backgrounds{shown.At(0, 0), ColorRefToPixel(GetSysColor(COLOR_3DFACE)),
                                 ColorRefToPixel(GetSysColor(COLOR_WINDOW))};
  // This pixel goes to the front of the list because the blank test below uses the first
  // background. If it cannot be read, the static's own corner stays first.
  Canvas left(1, 1);
  if (left.ok() && left.GrabScreen(r.left - 1, r.top))
    backgrounds.insert(backgrounds.begin(), left.At(0, 0));
  // A static in a single colour shows no icon, whether that colour is the one beside it or its
  // own.
  if (Uniform(shown, backgrounds.front()) || Uniform(shown, shown.At(0, 0))) return IconKind::kNone;

  const std::pair<IconKind, WORD> kinds[] = {{IconKind::kError, 32513},  // IDI_ERROR
                                             {IconKind::kWarning, 32515},
                                             {IconKind::kInformation, 32516},
                                             {IconKind::kQuestion, 32514}};
  IconKind best = IconKind::kUnknown;
  // The comparison below is strict, and each better match lowers the bar, so the closest icon wins
  // and not the first acceptable one. For 32 by 32 pixels (1024), 20 differing pixels pass and 21
  // do not.
  double best_difference = 0.02;  // at most 2 % of the pixels may differ
  for (const auto& [kind, id] : kinds) {
    // A null module loads a shared system icon, which must not be destroyed, so there is no
    // DestroyIcon.
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(id));
    for (DWORD background : backgrounds) {
      // A width and height of 0 draw the icon in its own size; otherwise it fills the static's
      // rectangle.
      for (bool stretched : {false, true}) {
        // A new canvas for each attempt, and the whole of it filled, so no earlier icon shows
        // through.
        Canvas drawn(w, h);
        if (!drawn.ok()) continue;
        drawn.Fill(background);
        DrawIconEx(drawn.dc(), 0, 0, icon, stretched ? w : 0, stretched ? h : 0, 0, nullptr,
                   DI_NORMAL);
        GdiFlush();
        const double d = Difference(shown, drawn);
        if (d < best_difference) {
          best_difference = d;
          best = kind;
        }
      }
    }
  }
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles and processes

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test, assigning a handle to itself would close it and leave null.
  if (this != &other) {
    Reset();
    h_ = other.Release();
  }
  return *this;
}

// Gives up ownership without closing: whoever calls this must close the handle.
HANDLE Handle::Release() {
  HANDLE h = h_;
  h_ = nullptr;
  return h;
}

void Handle::Reset() {
  if (*this) CloseHandle(h_);
  h_ = nullptr;
}

// A test that ends early, by an exception too, thus leaves no program running behind it.
Process::~Process() { Kill(); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The old process has to end before its handle is replaced, as nothing could end it
    // afterwards.
    Kill();
    process_ = std::move(other.process_);
    pid_ = other.pid_;
  }
  return *this;
}

// A wait of 0 ms returns at once, and a timeout means that the process has not ended. The exit
// code would not do: a program that ends with 259 (STILL_ACTIVE) would look alive.
bool Process::Running() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// The exit code is read only after the process has ended. No process, a timeout and a failed query
// all give nullopt.
std::optional<DWORD> Process::Wait(milliseconds timeout) const {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
  return code;
}

void Process::Kill() {
  if (!Running()) return;
  TerminateProcess(process_.get(), 0xDEAD);
  // TerminateProcess only sets the end in motion. The wait, at most 2 s, lets the process's files,
  // mutexes and windows go before the test continues.
  WaitForSingleObject(process_.get(), 2000);
}

// exe alone chooses the program, and command_line reaches it as it stands, so a test can pass one
// that is unquoted or odd. An empty working_dir means the caller's current directory.
Process StartRaw(const std::string& exe, const std::string& command_line,
                 const std::string& working_dir) {
  // CreateProcess takes a writable, terminated command line, hence the copy.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Wine's CreateProcess fails now and then on a loaded machine (once in
  // about a thousand starts); that is not the program under test failing.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
      break;
    }
    // Read before fprintf, which may set another error code.
    const DWORD error = GetLastError();
    std::fprintf(stderr, "CreateProcessA(%s) failed with %lu (attempt %d)\n", exe.c_str(),
                 static_cast<unsigned long>(error), attempt);
    // The third failure gives an empty Process, for which Running() is false, so callers have to
    // check the result.
    if (attempt == 3) return {};
    Sleep(200);
  }
  // The thread handle is not needed and would leak. The process handle passes to the returned
  // object, which ends the program when it is destroyed.
  CloseHandle(info.hThread);
  return Process(Handle(info.hProcess), info.dwProcessId);
}

Process Start(const std::string& exe, const std::string& tail, const std::string& working_dir) {
  // The quotes keep a path with spaces in one piece, and an empty tail adds no trailing space.
  std::string line = "\"" + exe + "\"";
  if (!tail.empty()) line += " " + tail;
  return StartRaw(exe, line, working_dir);
}

std::string DosPath(const std::string& path) {
  // Wine shows the Unix root as drive Z:, so "/tmp/a.exe" becomes "Z:\tmp\a.exe", while "C:/x"
  // only has its slash turned.
  std::string dos = !path.empty() && path[0] == '/' ? "Z:" + path : path;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

// Empties the folder depth first, because RemoveDirectoryA takes only an empty one. Failures
// inside are not reported on their own: whatever stays behind makes the last call fail. A missing
// folder gives false too.
bool RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      // Following ".." would carry the deletion into the parent folder.
      if (name == "." || name == "..") continue;
      const std::string full = dir + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(find, &data));
    // An open search can keep the folder in use, so it is closed before the folder is removed.
    FindClose(find);
  }
  return RemoveDirectoryA(dir.c_str()) != 0;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof(base), base);
  // A result above MAX_PATH is the size that would have been needed, with nothing usable in base.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::string dir = base;
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // The process id separates test programs that run side by side, the counter separates folders
  // within one of them, and the tick count separates runs that get the same id. A folder that
  // exists already makes CreateDirectoryA fail, so two tests never share one.
  path_ = dir + "\\drvn_e2e_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(counter++) + "_" + std::to_string(GetTickCount());
  if (!CreateDirectoryA(path_.c_str(), nullptr)) throw std::runtime_error("cannot create " + path_);
}

// Declare a TempDir before the Process that uses it: destruction runs in reverse, so the program
// has ended when its folder is removed.
TempDir::~TempDir() { RemoveTree(path_); }

bool CopyTo(const std::string& from, const std::string& to) {
  // FALSE lets the copy replace an existing file.
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Replaces an existing file's content. The share mode of 0 makes this fail while another process
  // has the file open.
  Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  // Sharing for writing is needed to read a log that another process still has open for appending.
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  // Zero bytes mark the end of the file; a failing read ends the loop as well and keeps what came
  // before it.
  while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  return bytes;
}

// ---------------------------------------------------------------------------
// Texts

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Room for a backslash, "x", two digits and the terminator. A backslash in the input stays as
    // it is, so the result is for reading and cannot be turned back reliably.
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(escaped);
  }
  return out;
}

std::wstring Wide(const std::string& utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only counts. With an explicit length no terminator is counted, and zero bytes
  // inside the text survive.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

// For another process's window GetWindowTextW gives the stored caption without asking the window,
// so the content of an edit control does not come this way. The reported length can exceed the
// real one, so the text is cut to what arrived.
std::string WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  if (n <= 0) return {};
  std::wstring text(n + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(std::max(got, 0));
  return Utf8(text);
}

std::string ClassName(HWND window) {
  // Zeroed, so that a window that is gone gives an empty name.
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return Utf8(name);
}

// ---------------------------------------------------------------------------
// Windows

std::vector<HWND> TopWindows(DWORD pid) {
  std::vector<HWND> found;
  for (HWND w : AllTopWindows())
    if (ProcessOf(w) == pid && IsWindowVisible(w)) found.push_back(w);
  return found;
}

// An empty class_name or title matches anything; otherwise the whole string must match, capitals
// included. The windows are listed afresh for each probe, and null means that none matched in
// time.
HWND FindTopWindow(DWORD pid, const std::string& class_name, const std::string& title,
                   milliseconds timeout) {
  HWND found = nullptr;
  PollUntil(timeout, [&] {
    for (HWND w : TopWindows(pid)) {
      if (!class_name.empty() && ClassName(w) != class_name) continue;
      if (!title.empty() && WindowText(w) != title) continue;
      found = w;
      return true;
    }
    return false;
  });
  return found;
}

HWND FindMainWindow(DWORD pid, const std::string& title, milliseconds timeout) {
  HWND found = nullptr;
  PollUntil(timeout, [&] {
    for (HWND w : TopWindows(pid)) {
      // Leaves out owned windows and dialogs (class "#32770"), so a message box with the same
      // title is not taken for the main window.
      if (GetWindow(w, GW_OWNER) || ClassName(w) == "#32770") continue;
      if (!title.empty() && WindowText(w) != title) continue;
      found = w;
      return true;
    }
    return false;
  });
  return found;
}

// Waits for the window to be destroyed; one that is merely hidden still counts as open.
bool WaitClosed(HWND window, milliseconds timeout) {
  return PollUntil(timeout, [&] { return !IsWindow(window); });
}

// Searches nested controls as well, which GetDlgItem would not, and gives the first one with the
// id.
HWND FindChild(HWND parent, int id) {
  for (HWND w : Descendants(parent))
    if (GetDlgCtrlID(w) == id) return w;
  return nullptr;
}

// The caption must match entirely, including the "&" of a mnemonic: "OK" does not find "&OK".
HWND FindChildByText(HWND parent, const std::string& caption) {
  for (HWND w : Descendants(parent))
    if (WindowText(w) == caption) return w;
  return nullptr;
}

Rect RectInParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // Maps both corners of the RECT from the screen to the parent's client area. With that area at
  // (100, 50), a child from (110, 70) to (190, 95) gives {10, 20, 80, 25}.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect ClientRect(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {0, 0, r.right, r.bottom};
}

bool IsEnabled(HWND window) { return IsWindowEnabled(window) != 0; }
bool IsVisible(HWND window) { return IsWindowVisible(window) != 0; }
LONG_PTR Style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }
LONG_PTR ExStyle(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

// Posts the parent the message that a clicked button would send. Posting does not wait, so a
// command that opens a modal box does not block the test. The button itself takes no part: a check
// box does not toggle and a disabled button is not respected. True means only that the message was
// queued.
bool ClickButton(HWND button) {
  const WPARAM command = MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED);
  return PostMessageW(GetParent(button), WM_COMMAND, command, reinterpret_cast<LPARAM>(button)) !=
         0;
}

// Windows may refuse SetForegroundWindow, so success is reported only once a later probe sees the
// window in front.
bool BringToFront(HWND top) {
  return PollUntil(milliseconds(1000), [&] {
    if (GetForegroundWindow() == top) return true;
    SetForegroundWindow(top);
    return false;
  });
}

namespace {

INPUT KeyInput(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

bool Send(std::vector<INPUT> inputs) {
  // A single call keeps other input from slipping in between these events. A smaller count than
  // asked for means that some were blocked.
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

}  // namespace

bool PressKey(HWND top, WORD virtual_key) {
  // Input goes to whatever window is in front, so no key is sent unless it is the right one.
  if (!BringToFront(top)) return false;
  return Send({KeyInput(virtual_key, false), KeyInput(virtual_key, true)});
}

bool PressAltKey(HWND top, char letter) {
  if (!BringToFront(top)) return false;
  // Virtual-key codes of letters equal their ASCII capitals: 'f' gives 0x46.
  const WORD vk = static_cast<WORD>(std::toupper(static_cast<unsigned char>(letter)));
  // Both keys must be released here, the letter first: an Alt left down would alter the keys that
  // follow.
  return Send(
      {KeyInput(VK_MENU, false), KeyInput(vk, false), KeyInput(vk, true), KeyInput(VK_MENU, true)});
}

// GetFocus sees only the calling thread's windows; this asks the thread that owns the window. Null
// can mean a failed query or that nothing there has the focus.
HWND FocusedControl(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

void MoveMouse(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute mouse positions run from 0 to 65535 across the primary screen. At a width of 1024, x
  // = 0 gives 0 and x = 1023 gives 65535. std::max avoids a division by zero.
  in.mi.dx = (x * 65535 + w / 2) / std::max(w - 1, 1);
  in.mi.dy = (y * 65535 + h / 2) / std::max(h - 1, 1);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof(in));
}

std::optional<std::string> HoverTooltip(HWND control, milliseconds timeout) {
  RECT r{};
  if (!GetWindowRect(control, &r)) return std::nullopt;
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  // Two different positions make sure of a real movement even when the pointer already rests on
  // the centre, since a tooltip starts from mouse movement.
  MoveMouse(x - 2, y);
  MoveMouse(x, y);
  const DWORD pid = ProcessOf(control);
  std::optional<std::string> text;
  PollUntil(timeout, [&] {
    for (HWND w : TopWindows(pid)) {
      // A tooltip is a top-level window of its own, so it is sought among the process's visible
      // windows and not below the control.
      if (Lower(ClassName(w)).find("tooltip") == std::string::npos) continue;
      wchar_t buffer[1024] = {};
      DWORD_PTR got = 0;
      // The timeout keeps a hung program from blocking the test. An empty answer counts as no
      // tooltip yet, and a text beyond 1023 characters is cut.
      if (!SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                               SMTO_ABORTIFHUNG, 1000, &got) ||
          got == 0) {
        continue;
      }
      text = Utf8(std::wstring(buffer, got));
      return true;
    }
    return false;
  });
  return text;
}

// Copies from the screen, so anything that covers the window is in the picture too.
bool SaveScreenshot(HWND window, const std::string& path) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  Canvas canvas(w, h);
  if (!canvas.ok() || !canvas.GrabScreen(r.left, r.top)) return false;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
  // width of 4 takes exactly 12.
  const int row = (w * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = w;
  info.biHeight = h;  // bottom-up
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = row * h;
  // The letters "BM" in little-endian order, which open a bitmap file.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + info.biSizeImage;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
  // The canvas runs from the top down and the file from the bottom up, so the last row goes first.
  // Each pixel is stored as blue, green, red.
  for (int y = h - 1; y >= 0; --y) {
    std::string line(row, '\0');
    for (int x = 0; x < w; ++x) {
      const DWORD p = canvas.At(x, y);
      line[x * 3] = static_cast<char>(p & 0xFF);
      line[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      line[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    bytes += line;
  }
  return WriteFileBytes(path, bytes);
}

// ---------------------------------------------------------------------------
// Message boxes

const char* ToString(IconKind kind) {
  // Having no default case lets the compiler warn about a new kind without a name here.
  switch (kind) {
    case IconKind::kNone:
      return "none";
    case IconKind::kError:
      return "error";
    case IconKind::kWarning:
      return "warning";
    case IconKind::kInformation:
      return "information";
    case IconKind::kQuestion:
      return "question";
    case IconKind::kUnknown:
      break;
  }
  return "unknown";
}

HWND WaitMessageBox(DWORD pid, const std::string& title, milliseconds timeout) {
  // "#32770" is the class of dialogs in general, so another dialog of this process with the same
  // title matches as well.
  return FindTopWindow(pid, "#32770", title, timeout);
}

MessageBoxInfo ReadMessageBox(HWND box) {
  MessageBoxInfo info;
  info.title = WindowText(box);
  // A message box gives the static that holds its text the id 0xFFFF.
  if (HWND text = GetDlgItem(box, 0xFFFF)) info.text = WindowText(text);
  for (HWND child : Descendants(box)) {
    if (GetParent(child) == box && Lower(ClassName(child)) == "button" && IsWindowVisible(child))
      info.buttons.push_back(GetDlgCtrlID(child));
  }
  // Sorted, so that a test need not know the order of creation: a Yes/No box gives 6, 7.
  std::sort(info.buttons.begin(), info.buttons.end());
  info.owner = GetWindow(box, GW_OWNER);

  // A box without an icon keeps the icon Static, empty and overlapped by the
  // text: ask it whether it holds an icon at all (the handle itself means
  // nothing in this process).
  HWND icon_static = IconStatic(box);
  // Starts as 1 so that only an actual answer of 0 rules an icon out.
  DWORD_PTR held = 1;
  if (icon_static &&
      !SendMessageTimeoutW(icon_static, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &held)) {
    held = 1;  // unanswered: let the pixels decide
  }
  if (!icon_static || held == 0) {
    info.icon = IconKind::kNone;
    return info;
  }
  // The box may not have painted its icon yet: look again for a while.
  PollUntil(milliseconds(1500), [&] {
    // Both "none" and "unknown" may come from a box that is half painted, so both are tried again.
    // After 1.5 s the last finding stands.
    info.icon = MatchIcon(icon_static);
    return info.icon != IconKind::kUnknown && info.icon != IconKind::kNone;
  });
  return info;
}

// Here the button handles the click itself, unlike in ClickButton. Posting returns before the box
// has closed, so follow it with WaitClosed where that matters.
bool PressBoxButton(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  if (!button || !IsWindowVisible(button)) return false;
  return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

// ---------------------------------------------------------------------------
// Registry

namespace reg {
namespace {

// The registry functions take subkey paths without a leading backslash, so one is dropped:
// "\Software\X" becomes "Software\X".
std::string Relative(const std::string& path) {
  return !path.empty() && path[0] == '\\' ? path.substr(1) : path;
}

// Opens the key if it exists, else creates it along with missing parents. The result is empty on
// failure.
Key Create(const std::string& path) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &h, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  return Key(h);
}

}  // namespace

// Shows the type and the raw bytes, so values that look alike stay apart: the REG_SZ "3" with its
// terminator gives (1)3\x00.
std::string ToString(const RawValue& value) {
  std::string out = "(";  // built step by step: GCC 12 misreads "(" + std::string&&
  out += std::to_string(value.type);
  out += ")";
  out += Escaped(value.bytes);
  return out;
}

Key::~Key() {
  if (h_) RegCloseKey(h_);
}

Key& Key::operator=(Key&& other) noexcept {
  // Assigning a key to itself would otherwise close it and lose it.
  if (this != &other) {
    if (h_) RegCloseKey(h_);
    h_ = other.h_;
    other.h_ = nullptr;
  }
  return *this;
}

// The result code goes to error, if given, so that a caller can tell a missing key from a refused
// one.
Key Open(const std::string& path, REGSAM access, LONG* error) {
  HKEY h = nullptr;
  const LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, Relative(path).c_str(), 0, access, &h);
  if (error) *error = result;
  return result == ERROR_SUCCESS ? Key(h) : Key();
}

// A key that may not be read counts as missing here.
bool KeyExists(const std::string& path) { return static_cast<bool>(Open(path, KEY_READ)); }

bool DeleteTree(const std::string& path) {
  const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, Relative(path).c_str());
  // A key that was not there is a success, since the wanted state holds.
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// Stores the terminator as part of the data: "2" takes two bytes.
bool SetString(const std::string& path, const std::string& name, const std::string& text) {
  Key key = Create(path);
  return key && RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// Stores exactly the given bytes and adds no terminator, so a test can set up malformed values.
bool SetRaw(const std::string& path, const std::string& name, DWORD type,
            const std::string& bytes) {
  Key key = Create(path);
  return key && RegSetValueExA(key.get(), name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

std::optional<RawValue> ReadRaw(const std::string& path, const std::string& name) {
  Key key = Open(path, KEY_READ);
  if (!key) return std::nullopt;
  for (;;) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::string bytes(size + 1, '\0');  // room for a terminator the system may add
    DWORD got = size + 1;
    const LONG result = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(bytes.data()), &got);
    if (result == ERROR_MORE_DATA) continue;  // grew between the calls
    if (result != ERROR_SUCCESS) return std::nullopt;
    // Drops a terminator that the query added: if 1 byte was announced and 2 came, 1 stays. If the
    // value shrank between the calls, the smaller count wins.
    bytes.resize(std::min(got, size));
    return RawValue{type, bytes};
  }
}

std::optional<std::string> ReadText(const std::string& path, const std::string& name) {
  std::optional<RawValue> raw = ReadRaw(path, name);
  if (!raw || raw->type != REG_SZ) return std::nullopt;
  // Ends at the first zero byte; data without one is taken whole.
  return raw->bytes.substr(0, raw->bytes.find('\0'));
}

std::vector<std::string> SubKeys(const std::string& path) {
  std::vector<std::string> names;
  Key key = Open(path, KEY_READ);
  if (!key) return names;
  for (DWORD i = 0;; ++i) {
    // Enough for the longest key name, 255 characters, and its terminator. size is set anew in
    // each round because the call overwrites it with the name's length.
    char name[256];
    DWORD size = sizeof(name);
    if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, size);
  }
  return names;
}

std::map<std::string, RawValue> Values(const std::string& path) {
  std::map<std::string, RawValue> values;
  Key key = Open(path, KEY_READ);
  if (!key) return values;
  for (DWORD i = 0;; ++i) {
    // Enough for the longest value name, 16383 characters, and its terminator.
    char name[16384];
    DWORD size = sizeof(name);
    if (RegEnumValueA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    const std::string value_name(name, size);
    // The enumeration supplies only names, and ReadRaw fetches the data. A value deleted in
    // between is left out.
    if (std::optional<RawValue> raw = ReadRaw(path, value_name)) values[value_name] = *raw;
  }
  return values;
}

namespace {
void Collect(const std::string& root, const std::string& relative, Tree& tree) {
  const std::string path = relative.empty() ? root : root + "\\" + relative;
  // A missing root therefore gives an empty tree, while an existing root without content gives one
  // entry under "".
  if (!KeyExists(path)) return;
  // Entries are keyed by the path below the root, such as "a\b", so trees of different roots can
  // be compared.
  tree[relative] = Values(path);
  for (const std::string& sub : SubKeys(path))
    Collect(root, relative.empty() ? sub : relative + "\\" + sub, tree);
}
}  // namespace

Tree Snapshot(const std::string& path) {
  Tree tree;
  Collect(path, "", tree);
  return tree;
}

namespace {

constexpr char kClasses[] = "Software\\Classes\\";
constexpr char kTestFileType[] = "drvn_e2e_file";

bool SetMachineDefault(const std::string& path, const std::string& text) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  Key key(h);
  // The null name addresses the key's default value.
  return RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

// The extension, given with its dot, is pointed at a file type, and that type holds the command.
// All extensions share the one type, so a second registration replaces the command of the first.
// Writing needs rights to the machine's classes.
bool RegisterOpenCommand(const std::string& extension, const std::string& command) {
  const std::string type = std::string(kClasses) + kTestFileType;
  return SetMachineDefault(kClasses + extension, kTestFileType) &&
         SetMachineDefault(type + "\\shell\\open\\command", command);
}

bool UnregisterOpenCommand(const std::string& extension) {
  // Both deletions run before either result is judged, so a failure of the first does not leave
  // the second undone. The extension's whole machine-wide key goes, not only the value set above.
  const LONG a = RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kClasses + extension).c_str());
  const LONG b =
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kClasses) + kTestFileType).c_str());
  return (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) &&
         (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
}

// Swaps the key's access list for one that grants everyone reading and nothing else, until the
// destructor puts the old one back. ok_ is set only once the swap has worked.
ReadOnlyGuard::ReadOnlyGuard(const std::string& path) : path_(path) {
  Key key = Open(path, READ_CONTROL | WRITE_DAC);
  if (!key) return;
  DWORD size = 0;
  // Called without a buffer, it only reports the size needed.
  RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  saved_.resize(size);
  if (size == 0 || RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size) !=
                       ERROR_SUCCESS) {
    // An empty copy tells the destructor that there is nothing to restore.
    saved_.clear();
  }
  PSECURITY_DESCRIPTOR read_only = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KR;;;WD)", SDDL_REVISION_1,
                                                            &read_only, nullptr)) {
    return;
  }
  ok_ = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, read_only) == ERROR_SUCCESS;
  // The conversion allocates the descriptor with LocalAlloc, so it is freed here whether or not it
  // was applied.
  LocalFree(read_only);
}

ReadOnlyGuard::~ReadOnlyGuard() {
  if (!ok_) return;
  // Read rights stay; restoring needs WRITE_DAC, which the owner keeps.
  Key key = Open(path_, WRITE_DAC);
  if (key && !saved_.empty()) {
    RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data());
  } else if (key) {
    // Without a saved list the key is opened to everyone in full, so that later tests can write
    // and delete it again.
    PSECURITY_DESCRIPTOR open = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KA;;;WD)", SDDL_REVISION_1,
                                                             &open, nullptr)) {
      RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, open);
      LocalFree(open);
    }
  }
}

}  // namespace reg

// ---------------------------------------------------------------------------
// The session lock

std::optional<unsigned long> MutexHandles(const std::string& name) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  Handle mutex(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
  if (!mutex) {
    // No such mutex means no handles, which is a real answer; any other failure means that the
    // number is unknown.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
    return std::nullopt;
  }
  PUBLIC_OBJECT_BASIC_INFORMATION info{};
  if (!query || query(mutex.get(), ObjectBasicInformation, &info, sizeof(info), nullptr) != 0 ||
      info.HandleCount == 0) {
    return std::nullopt;
  }
  // Takes off the handle opened above: with two handles held elsewhere the system counts 3 and
  // this gives 2. It counts handles, not processes. The test for 0 above keeps this from wrapping
  // round.
  return info.HandleCount - 1;
}

std::optional<TurnBoard> ReadTurnBoard(const std::string& lock_name) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  const std::optional<reg::RawValue> raw =
      reg::ReadRaw("Software\\Dravenel\\DrvnTools\\Turn",
                   "Session " + std::to_string(session) + " " + lock_name);
  // Only a value of exactly this type and length is read as a board; anything else counts as none.
  if (!raw || raw->type != REG_BINARY || raw->bytes.size() != 28) return std::nullopt;
  TurnBoard board;
  // The fields are copied out because the bytes of a string need not be aligned for them.
  std::memcpy(&board.turn, raw->bytes.data(), sizeof(board.turn));
  std::memcpy(&board.deadline_ms, raw->bytes.data() + sizeof(board.turn),
              sizeof(board.deadline_ms));
  return board;
}

std::uint64_t AwakeMilliseconds() {
  using QueryUnbiased = BOOL(WINAPI*)(PULONGLONG);
  static const auto query = reinterpret_cast<QueryUnbiased>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryUnbiasedInterruptTime")));
  ULONGLONG hundred_ns = 0;
  // The clock counts units of 100 ns and stands still while the machine sleeps: 50000 units are 5
  // ms. The fallback below includes time asleep.
  if (query && query(&hundred_ns)) return hundred_ns / 10000;
  return GetTickCount64();
}

// ---------------------------------------------------------------------------
// Stand-in log. Each record is "cmd:<length>:<bytes>\ncwd:<length>:<bytes>\n".

namespace {

// Reads "<tag>:<length>:<bytes>\n" at pos; false when the text does not match.
bool ReadField(const std::string& log, size_t& pos, const std::string& tag, std::string& out) {
  // pos never passes the end of the log, which compare would answer with an exception. After a
  // false it may stand in mid-field, so the caller must stop there.
  if (log.compare(pos, tag.size() + 1, tag + ":") != 0) return false;
  pos += tag.size() + 1;
  const size_t colon = log.find(':', pos);
  if (colon == std::string::npos) return false;
  const size_t length = std::strtoul(log.substr(pos, colon - pos).c_str(), nullptr, 10);
  pos = colon + 1;
  // The length decides where the field ends, so its bytes may contain colons and line feeds. A
  // field that is still being written fails here.
  if (pos + length + 1 > log.size() || log[pos + length] != '\n') return false;
  out = log.substr(pos, length);
  pos += length + 1;
  return true;
}

}  // namespace

std::vector<StandInRecord> ReadStandInLog(const std::string& path) {
  std::vector<StandInRecord> records;
  const std::optional<std::string> log = ReadFileBytes(path);
  if (!log) return records;
  size_t pos = 0;
  StandInRecord record;
  // A record counts only when both fields are complete, so an entry cut short at the end is left
  // for a later read.
  while (ReadField(*log, pos, "cmd", record.command_line) &&
         ReadField(*log, pos, "cwd", record.current_dir)) {
    records.push_back(record);
  }
  return records;
}

std::vector<StandInRecord> WaitStandInLog(const std::string& path, size_t count,
                                          milliseconds timeout) {
  std::vector<StandInRecord> records;
  PollUntil(timeout, [&] {
    // Reads the whole log afresh each time. On a timeout the caller gets what there is, perhaps
    // fewer records than count, and must check.
    records = ReadStandInLog(path);
    return records.size() >= count;
  });
  return records;
}

std::string CommandLineTail(const std::string& command_line) {
  size_t i = command_line.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  if (command_line[i] == '"') {
    const size_t close = command_line.find('"', i + 1);
    // A quoted program name ends at the next quote, so "C:\a b\x.exe" /s gives /s. Without a
    // closing quote the whole line is the name and the tail is empty.
    i = close == std::string::npos ? command_line.size() : close + 1;
  } else {
    while (i < command_line.size() && command_line[i] != ' ' && command_line[i] != '\t') ++i;
  }
  while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
  return command_line.substr(i);
}

// Offered to the tests themselves; it probes as PollUntil does but pauses only 20 ms, so it
// notices short-lived states sooner.
bool PollFor(milliseconds timeout, const std::function<bool()>& probe) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace e2e
