// os_job_driver: a program that starts a host process tree under a kill-on-close job, prints
// the tree's pids on one line, then sleeps, so a test can SIGKILL it and check that the tree
// went with it.
//
// Usage: os_job_driver [--no-job] [--after-input]
//   --after-input: starts the host only once a byte arrived on standard input (so a test can
//   first replace or remove this executable's file).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "os/job.h"
#include "os/pipe.h"
#include "os/process.h"
#include "support/lib/os_probe.h"

int main(int argc, char** argv) {
  bool with_job = true;
  bool after_input = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-job") == 0) with_job = false;
    if (std::strcmp(argv[i], "--after-input") == 0) after_input = true;
  }
  if (after_input) {
    char go = 0;
    if (std::fread(&go, 1, 1, stdin) != 1) return 1;
  }
  os::Result<os::HostProcess> host =
      os::start_host_process({"/bin/sh",
                              {"/bin/sh", "-c", test_support::kProcessTreeScript},
                              {{"PATH", "/usr/bin:/bin"}}});
  if (!host) {
    std::fprintf(stderr, "start: %s\n", host.error().c_str());
    return 1;
  }
  std::optional<os::Job> job;
  if (with_job) {
    os::Result<os::Job> made = os::create_child_job(host->process);
    if (!made) {
      std::fprintf(stderr, "job: %s\n", made.error().c_str());
      return 1;
    }
    job = std::move(made).value();
  }
  std::string pids;
  for (int i = 0; i < test_support::kProcessTreeSize; ++i) {
    // A plain blocking read is enough: the test bounds its own wait for this line.
    std::string line;
    uint8_t c = 0;
    for (;;) {
      os::Result<size_t> n = os::read_some(*host->stdout_pipe, std::span(&c, 1));
      if (!n || *n == 0 || c == '\n') break;
      line += static_cast<char>(c);
    }
    pids += (i ? " " : "") + line;
  }
  std::printf("%s\n", pids.c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(300));
  return 0;
}
