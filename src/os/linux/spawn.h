#pragma once
// The program's side of starting a child (os/linux/child.h): the argument arrays made before
// fork, and the reaping of a child nobody waits for.

#include <sys/types.h>

#include <string>
#include <vector>

namespace os::linux_backend {

// The argv array made before fork, so the child needs no allocation.
class ExecArgs {
 public:
  explicit ExecArgs(const std::vector<std::string>& args);
  char* const* argv() const { return argv_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// Waits for a child of the program on a detached thread, so it leaves no zombie behind and
// nobody waits for it in the foreground.
void reap_in_background(pid_t pid);

}  // namespace os::linux_backend
