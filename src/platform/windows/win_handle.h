// Handles that close themselves: whatever way a function leaves, a handle it
// opened is closed exactly once.
#pragma once

#include <windows.h>

#include <utility>

namespace tmbr::win {

// Owns one handle of the kind `Kind` describes:
//   using Type = ...;                   the handle's type
//   static Type none();                 the value that holds nothing
//   static bool valid(Type h);          whether `h` is a handle to close
//   static bool close(Type h);          closes it; false when the system refused
template <typename Kind>
class ScopedHandle {
 public:
  using Type = typename Kind::Type;

  ScopedHandle() = default;
  explicit ScopedHandle(Type h) : h_(h) {}
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  Type get() const { return h_; }
  explicit operator bool() const { return Kind::valid(h_); }

  // Gives the handle up without closing it.
  Type release() { return std::exchange(h_, Kind::none()); }
  // Closes the handle held, if any, and takes `h`.
  void reset(Type h = Kind::none()) {
    const Type old = std::exchange(h_, h);
    if (Kind::valid(old)) (void)Kind::close(old);
  }
  // Closes now, for a caller that must know whether the system agreed (a
  // file's last data can fail to reach the disk at closing). True when
  // nothing was held.
  bool close() {
    const Type old = release();
    return !Kind::valid(old) || Kind::close(old);
  }

 private:
  Type h_ = Kind::none();
};

// Files, folders, pipes, processes: CloseHandle. Functions that fail give
// INVALID_HANDLE_VALUE (CreateFileW) or null (most others); neither is closed.
struct KernelHandleKind {
  using Type = HANDLE;
  static Type none() { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(Type h) { return CloseHandle(h) != 0; }
};
using UniqueHandle = ScopedHandle<KernelHandleKind>;

// A folder listing of FindFirstFileW / FindFirstFileExW: FindClose.
struct FindHandleKind {
  using Type = HANDLE;
  static Type none() { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) { return h != INVALID_HANDLE_VALUE; }
  static bool close(Type h) { return FindClose(h) != 0; }
};
using FindHandle = ScopedHandle<FindHandleKind>;

}  // namespace tmbr::win
