/*
 * Reads the environment through getenv and environ, keeps the command line saved at start so later
 * session starts can read it, and finds the program's own executable through /proc/self/exe.
 */
#include "os/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "os/error.h"

extern char** environ;

namespace os {

namespace {

// The command line saved at start; read by every later session start.
struct SavedArgs {
  std::mutex mutex;
  std::vector<std::string> args;
};

SavedArgs& saved_args() {
  static SavedArgs saved;
  return saved;
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<EnvVar> environment_snapshot() {
  std::vector<EnvVar> env;
  // A null environ gives an empty list.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;  // not a variable
    env.push_back({std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))});
  }
  return env;
}

void save_program_args(int argc, char** argv) {
  SavedArgs& saved = saved_args();
  std::lock_guard lock(saved.mutex);
  saved.args.assign(argv, argv + argc);
}

std::vector<std::string> program_args() {
  SavedArgs& saved = saved_args();
  std::lock_guard lock(saved.mutex);
  if (saved.args.empty()) return {};
  // Leaves out the first saved word (argv[0]); before any save the list is empty.
  return {saved.args.begin() + 1, saved.args.end()};
}

Result<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return last_os_error();
    // readlink adds no NUL and cuts a long target without saying so, so only a result shorter than
    // the buffer is known to be whole: a 256-byte answer in 256 bytes doubles the buffer to 512
    // and reads again.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // possibly cut short: try again with more room
  }
}

}  // namespace os
