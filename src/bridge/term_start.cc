#include "bridge/term_start.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/frame_queue.h"
#include "bridge/session_threads.h"
#include "os/environment.h"
#include "os/error.h"
#include "os/job.h"
#include "os/paths.h"
#include "os/process.h"
#include "os/windows_rules.h"

namespace bridge {
namespace {

constexpr const char* kRootVariable = "TAMBLIX_TERMINAL_ROOT";

// TAMBLIX_TERMINAL_ROOT unchanged when set (empty and relative included), else the directory
// of the program's own executable.
os::Result<std::string> find_root() {
  if (std::optional<std::string> root = os::get_env(kRootVariable)) return std::move(*root);
  os::Result<std::string> exe = os::own_executable_path();
  if (!exe) return std::move(exe).take_error();
  std::optional<std::string> parent = os::parent_directory(exe.value());
  if (!parent) return os::error("Missing application directory");
  return std::move(*parent);
}

std::string join_components(std::string path, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) path = os::join_path(path, part);
  return path;
}

// The program's own environment with the host's variables set; the start directory is the
// program's first argument, read anew for each start.
std::vector<os::EnvVar> host_environment() {
  std::vector<os::EnvVar> overrides = {
      {"MSYSTEM", "MSYS"}, {"CHERE_INVOKING", "1"}, {"TAMBLIX_TERMINAL", "window"}};
  std::vector<std::string> args = os::program_args();
  if (!args.empty()) overrides.push_back({"TAMBLIX_START_DIR", std::move(args.front())});
  return os::apply_env_overrides(os::environment_snapshot(), overrides);
}

// Session threads are never joined. One that cannot be created ends the program: half a
// session (a writer without a reader) could never end.
template <class Body>
void spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "tamblix: fatal: failed to spawn thread: %s\n",
                 os::format_error_text(e.code().message(), e.code().value()).c_str());
    std::abort();
  }
}

}  // namespace

CommandResult term_start(shell::AppHandle app, TermState& state, uint16_t rows, uint16_t cols) {
  auto lock = state.lock();
  if (state.slot()) return {};

  os::Result<std::string> root = find_root();
  if (!root) return std::move(root).take_error();
  const std::string shell_path =
      join_components(root.value(), {"runtime", "usr", "bin", "bash.exe"});
  const std::string script_path =
      join_components(root.value(), {"app", "build", "windows", "launch.sh"});
  if (!os::names_a_file(shell_path)) {
    return os::error("the bundled runtime is missing (" + os::display_path(shell_path) + ")");
  }
  if (!os::names_a_file(script_path)) {
    return os::error("the bundled CLI is missing (" + os::display_path(script_path) + ")");
  }

  os::ProcessOptions options;
  options.program = shell_path;
  options.args = {shell_path, script_path, std::to_string(rows), std::to_string(cols)};
  options.environment = host_environment();
  // Held until it is in its job, so that neither the host nor a process it starts runs outside
  // of it for a moment (on Windows; the Linux guardian holds the tree from its start).
  options.suspended = true;
  os::Result<os::HostProcess> started = os::start_host_process(options);
  if (!started) return std::move(started).take_error();

  // Declared in this order so that an early return releases the pipes already taken (the later
  // one first), then the job (which ends the host when there is one), then the host's record.
  os::HostProcess child = std::move(started).value();
  os::Job job;
  if (os::Result<os::Job> made = os::create_child_job(child.process)) job = std::move(made).value();
  // A job that cannot be made is not reported: the session runs without one.
  if (os::Result<void> resumed = child.process.resume(); !resumed) {
    // A host that cannot run would never end its session: ended here, whether in a job or not.
    (void)child.process.kill();
    return std::move(resumed).take_error();
  }

  os::FileHandle host_stdin = std::move(child.stdin_pipe);
  if (!host_stdin.valid()) return os::error("Missing host input");
  os::FileHandle host_stdout = std::move(child.stdout_pipe);
  if (!host_stdout.valid()) return os::error("Missing host output");
  os::FileHandle host_stderr = std::move(child.stderr_pipe);
  if (!host_stderr.valid()) return os::error("Missing host diagnostics");

  auto [sender, receiver] = make_frame_queue();
  spawn_detached([frames = std::move(receiver), in = std::move(host_stdin)]() mutable {
    run_input_writer(std::move(frames), std::move(in));
  });
  spawn_detached([reader_app = app, err = std::move(host_stderr)]() mutable {
    run_diagnostics_reader(std::move(reader_app), std::move(err));
  });
  spawn_detached([reader_app = app, out = std::move(host_stdout)]() mutable {
    run_output_reader(std::move(reader_app), std::move(out));
  });

  state.slot().emplace(HostSession{std::move(child), std::move(sender), std::move(job)});
  return {};
}

}  // namespace bridge
