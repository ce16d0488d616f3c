#pragma once
// Helpers for starting child processes on POSIX. Everything marked async-signal-safe may run in
// a child forked from the multi-threaded program, before exec: such a child has only the forking
// thread, and another thread may have held a lock (malloc's among them) at the moment of fork.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace os::posix {

// argv and envp arrays made before fork, so the child needs no allocation.
class ExecArgs {
 public:
  ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env);
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Async-signal-safe. Every signal back to its default disposition and nothing blocked, as a
// freshly started program expects (an ignored signal, SIGPIPE here, would survive exec).
void reset_signals();

// Every signal blocked on the calling thread while it lives; the mask before it is restored on
// release. Held across fork: the child starts with the program's handlers, which must not run
// there (they may take locks or touch state of the program), so it keeps every signal blocked
// until reset_signals has put the handlers back to their defaults, and only then lets one in.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Async-signal-safe. Puts from[i] at descriptor i for i < count (without close-on-exec) and
// closes every other descriptor. False when a descriptor could not be moved.
bool arrange_descriptors(const int* from, int count);

// Async-signal-safe. Writes or reads the whole buffer, repeating short and interrupted calls.
// read_full returns the count read, less than size only at the end or on an error.
bool write_full(int fd, const void* data, size_t size);
size_t read_full(int fd, void* data, size_t size);

// Waits for a child of the program on a detached thread, so it leaves no zombie behind and
// nobody waits for it in the foreground.
void reap_in_background(pid_t pid);

}  // namespace os::posix
