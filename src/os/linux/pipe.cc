#include "os/pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "os/error.h"

namespace os {

namespace {

constexpr int kPipeBytes = 65536;

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the whole program;
// pipes (unlike sockets) have no per-call MSG_NOSIGNAL. So SIGPIPE is ignored process-wide, once,
// before the first pipe exists, and a broken pipe shows up as EPIPE from write instead. Child
// processes get the default disposition back before exec.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

Result<Pipe> make_pipe() {
  ignore_sigpipe_once();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
  Pipe p{FileHandle(fds[0]), FileHandle(fds[1])};
  // Already the default size on Linux; asked for explicitly where the system allows it.
  (void)::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
  return p;
}

Result<size_t> read_some(const FileHandle& h, std::span<uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(h.get(), out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return last_os_error();
  }
}

Result<size_t> write_some(const FileHandle& h, std::span<const uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(h.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return last_os_error();
  }
}

Result<void> write_all(const FileHandle& h, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    Result<size_t> n = write_some(h, bytes);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return os_error(EIO);
    bytes = bytes.subspan(*n);
  }
  return {};
}

}  // namespace os
