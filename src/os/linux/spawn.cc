#include "os/linux/spawn.h"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace os::linux_backend {

ExecArgs::ExecArgs(const std::vector<std::string>& args) : args_(args) {
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the program ends.
  }
}

}  // namespace os::linux_backend
