// Move-only owners of Win32 handles: each closes its handle exactly once, on
// destruction or reset. Never give them a predefined root key or a handle that
// something else closes.
#pragma once

#include <windows.h>

#include <utility>

namespace drvn {

template <typename Handle, Handle kNone, BOOL(WINAPI* Close)(Handle)>
class UniqueOwner {
 public:
  UniqueOwner() = default;
  explicit UniqueOwner(Handle handle) : handle_(handle) {}
  ~UniqueOwner() { reset(); }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  UniqueOwner(UniqueOwner&& other) noexcept : handle_(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != kNone; }

  // Gives up ownership without closing.
  Handle release() { return std::exchange(handle_, kNone); }

  // Closes the owned handle, if any, and takes handle.
  void reset(Handle handle = kNone) {
    Handle old = std::exchange(handle_, handle);
    if (old != kNone) Close(old);
  }

 private:
  Handle handle_ = kNone;
};

// Plain functions, not the imported ones: an import's address is no constant.
namespace win_handles_detail {
inline BOOL WINAPI CloseRegKey(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
inline BOOL WINAPI CloseKernelHandle(HANDLE handle) { return CloseHandle(handle); }
}  // namespace win_handles_detail

// An open registry key.
using UniqueHKey = UniqueOwner<HKEY, nullptr, win_handles_detail::CloseRegKey>;

// A kernel object handle (mutex, process...). Null means none; functions that
// report failure as INVALID_HANDLE_VALUE must not be stored here unchecked.
using UniqueHandle = UniqueOwner<HANDLE, nullptr, win_handles_detail::CloseKernelHandle>;

}  // namespace drvn
