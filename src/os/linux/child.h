#pragma once
// The one way this backend starts a child process: fork, reset the signals, arrange the
// descriptors, exec, and report a failed exec's errno to the parent. Only the C library: the
// guardian program links this too. Everything marked async-signal-safe may run in a child
// forked from the multi-threaded program, before exec: such a child has only the forking thread,
// and another thread may have held a lock (malloc's among them) at the moment of fork.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace os::linux_backend {

// Every signal blocked on the calling thread while it lives; the mask before it is restored on
// release.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Async-signal-safe. Writes or reads the whole buffer, repeating short and interrupted calls.
// read_full returns the count read, less than size only at the end or on an error.
bool write_full(int fd, const void* data, size_t size);
size_t read_full(int fd, void* data, size_t size);

inline constexpr int kMaxChildDescriptors = 15;

// What start_child runs; all made before fork, so the child needs no allocation.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  // descriptors[i] becomes the child's descriptor i (without close-on-exec); every other one is
  // closed.
  const int* descriptors;
  int descriptor_count;  // at most kMaxChildDescriptors
  // Signals the child ignores and the mask it starts with (both survive exec); every other
  // signal is back to its default. No mask: nothing blocked.
  const int* ignored_signals = nullptr;
  int ignored_count = 0;
  const sigset_t* blocked = nullptr;
};

// Forks and runs the program in the child; returns once the child's exec succeeded, with its
// pid. -1 with errno set when the fork or the exec failed (a child whose exec failed has been
// reaped). Not async-signal-safe itself, but its child makes only async-signal-safe calls.
pid_t start_child(const ChildStart& child);

}  // namespace os::linux_backend
