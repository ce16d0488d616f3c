#pragma once
// FileHandle: the one owner of an operating-system handle (a file descriptor on Linux,
// a HANDLE on Windows). Move-only; closed when released.

#include <cstdint>

namespace os {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;
#endif

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeHandle h) : h_(h) {}
  FileHandle(FileHandle&& o) noexcept : h_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  bool valid() const { return h_ != invalid(); }
  NativeHandle get() const { return h_; }
  NativeHandle release() {
    NativeHandle h = h_;
    h_ = invalid();
    return h;
  }
  // Closes the handle now (if any); the outcome of the close is ignored.
  void reset(NativeHandle h = invalid());

  static NativeHandle invalid() {
#ifdef _WIN32
    return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    return -1;
#endif
  }

 private:
  NativeHandle h_ = invalid();
};

}  // namespace os
