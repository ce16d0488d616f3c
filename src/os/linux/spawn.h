#pragma once
// The program's side of starting a child (os/linux/child.h): the argument arrays made before
// fork, and the reaping of a child nobody waits for.

#include <sys/types.h>

#include <string>
#include <vector>

namespace os::linux_backend {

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

// Waits for a child of the program on a detached thread, so it leaves no zombie behind and
// nobody waits for it in the foreground.
void reap_in_background(pid_t pid);

}  // namespace os::linux_backend
