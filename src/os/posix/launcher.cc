#include "os/launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/environment.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/pipe.h"
#include "os/posix/child.h"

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
  const posix::ExecArgs exec(args, {});
  char* const* const envp = environ;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return error(last_error_text());
  FileHandle null_device(null_fd);
  // Close-on-exec: it reads as the end once exec succeeded, or carries the errno of a failed one.
  Result<Pipe> exec_error = make_pipe();
  if (!exec_error) return std::move(exec_error).take_error();

  pid_t pid = -1;
  int fork_error = 0;
  {
    const posix::SignalsBlocked blocked;
    pid = ::fork();
    fork_error = errno;
    if (pid == 0) {
      posix::reset_signals();
      const int keep[] = {null_fd, null_fd, null_fd, exec_error->write_end.get()};
      if (posix::arrange_descriptors(keep, 4)) {
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::execve(program.c_str(), exec.argv(), envp);
      }
      const int code = errno;
      posix::write_full(3, &code, sizeof code);
      ::_exit(127);
    }
  }
  if (pid < 0) return error(error_text(fork_error));
  exec_error->write_end.reset();
  int code = 0;
  if (posix::read_full(exec_error->read_end.get(), &code, sizeof code) == sizeof code) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error(error_text(code));
  }
  // Not waited for, but reaped once it ends, so no zombie is left.
  posix::reap_in_background(pid);
  return {};
}

}  // namespace os
