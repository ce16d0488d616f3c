// The host's start: the time from the call of os::start_host_process to its return (the host
// has run its exec) and to the host's first output read by the program, over a number of starts;
// and its end: from the end of its output to the program's wait seeing its exit, as the output
// reader waits at the end of a session.
// Linked with the program's libraries (the toolkit and the web engine, whose version it prints
// so that they are loaded), as the program is, so a start that had to load them again would
// show. The processor time of the guardian and the host
// comes with it (the children's user and system time), which says more than the wall clock on a
// busy machine.
//
//   bench_host_start [STARTS]      (default 50)

#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/pipe.h"
#include "os/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print_row(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("  %-34s min %7.2f  median %7.2f  max %7.2f ms\n", name, values.front(),
              values[values.size() / 2], values.back());
}

double children_cpu_ms() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<double> returned, first_output, exit_seen;
  const double cpu_before = children_cpu_ms();
  for (int i = 0; i < starts; ++i) {
    const Clock::time_point t0 = Clock::now();
    os::Result<os::HostProcess> host =
        os::start_host_process({"/bin/echo", {"echo", "up"}, {{"PATH", "/usr/bin:/bin"}}});
    const Clock::time_point t1 = Clock::now();
    if (!host) {
      std::fprintf(stderr, "start: %s\n", host.error().c_str());
      return 1;
    }
    uint8_t byte = 0;
    os::Result<size_t> n = os::read_some(host->stdout_pipe, std::span(&byte, 1));
    const Clock::time_point t2 = Clock::now();
    if (!n || *n != 1) {
      std::fprintf(stderr, "the host wrote nothing\n");
      return 1;
    }
    for (;;) {
      os::Result<size_t> more = os::read_some(host->stdout_pipe, std::span(&byte, 1));
      if (!more || *more == 0) break;
    }
    const Clock::time_point t3 = Clock::now();
    if (host->process.wait_for(std::chrono::seconds(5)) != os::ExitCheck::kExited) {
      std::fprintf(stderr, "the host did not exit\n");
      return 1;
    }
    const Clock::time_point t4 = Clock::now();
    returned.push_back(ms(t1 - t0));
    first_output.push_back(ms(t2 - t0));
    exit_seen.push_back(ms(t4 - t3));
  }
  std::printf("host start, %d starts (web engine %u.%u):\n", starts, webkit_get_major_version(),
              webkit_get_minor_version());
  print_row("start_host_process returned", returned);
  print_row("host's first output read", first_output);
  print_row("exit seen after the output ended", exit_seen);
  std::printf("  children's processor time per start: %.2f ms\n",
              (children_cpu_ms() - cpu_before) / starts);
  return 0;
}
