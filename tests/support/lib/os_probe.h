#pragma once
// Helpers for the tests that start real processes: bounded waits and reads on both platforms;
// on Linux a process tree and what the kernel tells of processes. (Liveness by pid:
// test_support::process_alive in test_host.h; the Windows helpers: win32_probe.h.)

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/handle.h"
#include "os/process.h"

namespace test_support {

// Polls `done` every 10 ms until it is true or `limit` has passed; returns its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Reads until the end of the stream or until `limit` has passed; nothing when the time ran out.
std::optional<std::string> read_to_end(const os::FileHandle& h, std::chrono::milliseconds limit);

// Reads one line (without its '\n') within `limit`.
std::optional<std::string> read_line(const os::FileHandle& h, std::chrono::milliseconds limit);

// The pids written as decimal words in `text`.
std::vector<long> parse_pids(const std::string& text);

// The test child (tests/support/bin/tamblix_test_child.cc), in the system's full path form.
std::string child_path();

// Options that start the child with `args` after its name, in the test's own environment.
os::ProcessOptions child_options(const std::vector<std::string>& args);

// The child's "print" report: its argument vector and its environment entries ("NAME=value"),
// in the order the child saw them, as WTF-8 (which holds every UTF-16 string unchanged; on
// Linux the bytes as they were).
struct PrintReport {
  std::vector<std::string> args;
  std::vector<std::string> env;
};
PrintReport parse_print_report(const std::string& text);

// A /bin/sh script for a host that starts a process tree and prints one pid a line: a plain
// child, one that left the session with setsid, one whose parent exited at once (double fork),
// then its own. Each then sleeps, with its output off the pipe. SIGPIPE is ignored throughout, so
// a tree whose reader died before it wrote its pids lives on (only a kill may end it).
inline constexpr const char* kProcessTreeScript =
    "trap '' PIPE\n"
    "sh -c 'echo $$; exec sleep 300 >/dev/null' &\n"
    "setsid sh -c 'echo $$; exec sleep 300 >/dev/null' &\n"
    "(sh -c 'echo $$; exec sleep 300 >/dev/null' &)\n"
    "echo $$\n"
    "exec sleep 300 >/dev/null\n";
inline constexpr int kProcessTreeSize = 4;

#ifndef _WIN32

// The pids of this process's children, zombies included (from every thread's list).
std::vector<long> own_children();

// The session id of a process, or -1 when it cannot be read.
long session_of(long pid);

// SIGKILLs each pid still alive (cleanup after a test that expects survivors).
void kill_all(const std::vector<long>& pids);
#endif  // _WIN32

}  // namespace test_support
