#include "os/launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/environment.h"
#include "os/error.h"
#include "os/linux/child.h"
#include "os/linux/spawn.h"
#include "os/paths.h"

extern char** environ;

namespace os {

namespace {

// The system's own program folders, searched after the program's folder and before PATH.
constexpr const char* kSystemDirectories[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                              "/usr/bin",        "/sbin",          "/bin"};

bool is_runnable(const std::string& path) {
  return names_a_file(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;  // not bare
  std::vector<std::string> folders;
  if (Result<std::string> own = own_executable_path(); own.ok()) {
    if (std::optional<std::string> dir = parent_directory(*own); dir && !dir->empty()) {
      folders.push_back(*dir);
    }
  }
  for (const char* dir : kSystemDirectories) folders.emplace_back(dir);
  if (std::optional<std::string> path = get_env("PATH")) {
    size_t start = 0;
    while (start <= path->size()) {
      size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      const std::string entry = path->substr(start, end - start);
      // An empty or relative entry would name the current directory: never searched.
      if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
      start = end + 1;
    }
  }
  for (const std::string& dir : folders) {
    std::string candidate = join_posix_path(dir, name);
    if (is_runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<void> launch_detached(const std::string& program, const std::vector<std::string>& args) {
  // Made before fork: the child only makes async-signal-safe calls.
  const linux_backend::ExecArgs exec(args);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return last_os_error();
  const FileHandle null_device(null_fd);
  const int keep[] = {null_fd, null_fd, null_fd};
  const pid_t pid = linux_backend::start_child({program.c_str(), exec.argv(), environ, keep, 3});
  if (pid < 0) return last_os_error();
  // Not waited for, but reaped once it ends, so no zombie is left.
  linux_backend::reap_in_background(pid);
  return {};
}

}  // namespace os
