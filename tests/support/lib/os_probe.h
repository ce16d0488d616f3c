#pragma once
// Helpers for the os tests that start real processes: a process tree, bounded waits and reads.
// (Liveness by pid: test_support::process_alive in test_host.h.)

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/handle.h"

namespace os_test {

// A /bin/sh script for a host that starts a process tree and prints one pid a line: a plain
// child, one that left the session with setsid, one whose parent exited at once (double fork),
// then its own. Each then sleeps, with its output off the pipe.
inline constexpr const char* kProcessTreeScript =
    "sh -c 'echo $$; exec sleep 300 >/dev/null' &\n"
    "setsid sh -c 'echo $$; exec sleep 300 >/dev/null' &\n"
    "(sh -c 'echo $$; exec sleep 300 >/dev/null' &)\n"
    "echo $$\n"
    "exec sleep 300 >/dev/null\n";
inline constexpr int kProcessTreeSize = 4;

// The pids of this process's children, zombies included (from every thread's list).
std::vector<long> own_children();

// The session id of a process, or -1 when it cannot be read.
long session_of(long pid);

// Polls `done` every 10 ms until it is true or `limit` has passed; returns its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Reads until the end of the stream or until `limit` has passed; nothing when the time ran out.
std::optional<std::string> read_to_end(const os::FileHandle& h, std::chrono::milliseconds limit);

// Reads one line (without its '\n') within `limit`.
std::optional<std::string> read_line(const os::FileHandle& h, std::chrono::milliseconds limit);

// The pids written as decimal words in `text`.
std::vector<long> parse_pids(const std::string& text);

// SIGKILLs each pid still alive (cleanup after a test that expects survivors).
void kill_all(const std::vector<long>& pids);

}  // namespace os_test
