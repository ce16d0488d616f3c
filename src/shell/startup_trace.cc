/*
 * Writes a named start-up mark with monotonic nanoseconds to standard error, only when tracing is
 * enabled.
 */
#include "shell/startup_trace.h"

#include <chrono>
#include <cstdio>

#include "os/environment.h"

namespace shell {

void trace_mark(const char* name) {
  // The variable is read once, at the first mark, so later changes to the environment go unseen.
  static const bool enabled = os::get_env("TAMBLIX_TERMINAL_TRACE").has_value();
  if (!enabled) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "tamblix-trace %s %lld\n", name,
               static_cast<long long>(std::chrono::nanoseconds(now).count()));
}

}  // namespace shell
