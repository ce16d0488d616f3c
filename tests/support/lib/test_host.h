#pragma once
// Starting the scripted test host (tests/support/bin/tamblix_test_host.cc, whose header
// describes the script), and reading what it logged.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace test_support {

// The test host on `script` (given as --script), then `extra_args`; the test's environment.
os::ProcessOptions test_host_options(const std::string& script,
                                     const std::vector<std::string>& extra_args = {});

// Starts the test host with three pipes.
os::Result<os::HostProcess> start_test_host(const std::string& script,
                                            const std::vector<std::string>& extra_args = {});

// A fresh path for a log or pid file under the system's temporary directory (not created).
std::string temp_file_path(const std::string& stem);

// The file's lines ("" lines kept), or none when it cannot be read.
std::vector<std::string> read_lines(const std::string& path);

// Waits until the file has at least `count` lines, at most `timeout`; returns its lines then.
std::vector<std::string> wait_for_lines(const std::string& path, size_t count,
                                        std::chrono::milliseconds timeout);

// True while a process with that id exists and is not a zombie (POSIX: /proc).
bool process_alive(long pid);

// Waits until the process is gone, at most `timeout`; true if it went.
bool wait_process_gone(long pid, std::chrono::milliseconds timeout);

}  // namespace test_support
