#include "os/pipe.h"

#include <windows.h>

#include <algorithm>

#include "os/error.h"

namespace os {

namespace {

constexpr DWORD kPipeBytes = 65536;

DWORD chunk(size_t size) {
  return static_cast<DWORD>(std::min<size_t>(size, 0x40000000));
}

}  // namespace

Result<Pipe> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // No security attributes: neither end is inheritable.
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBytes)) return last_os_error();
  return Pipe{FileHandle(read_end), FileHandle(write_end)};
}

Result<size_t> read_some(const FileHandle& h, std::span<uint8_t> out) {
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), out.data(), chunk(out.size()), &n, nullptr)) {
      const DWORD code = ::GetLastError();
      // The writer closed its end: the end of the stream.
      if (code == ERROR_BROKEN_PIPE) return size_t{0};
      return os_error(static_cast<int>(code));
    }
    // On a pipe, a zero-length write by the other side completes a read with nothing; that is
    // not the end (which reads as ERROR_BROKEN_PIPE). On a file, nothing read is the end.
    if (n == 0 && !out.empty() && ::GetFileType(h.get()) == FILE_TYPE_PIPE) continue;
    return static_cast<size_t>(n);
  }
}

Result<size_t> write_some(const FileHandle& h, std::span<const uint8_t> bytes) {
  DWORD n = 0;
  if (!::WriteFile(h.get(), bytes.data(), chunk(bytes.size()), &n, nullptr)) {
    return last_os_error();
  }
  return static_cast<size_t>(n);
}

Result<void> write_all(const FileHandle& h, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    Result<size_t> n = write_some(h, bytes);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return os_error(ERROR_WRITE_FAULT);
    bytes = bytes.subspan(*n);
  }
  return {};
}

}  // namespace os
