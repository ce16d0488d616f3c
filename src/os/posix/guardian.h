#pragma once
// The per-session guardian: a small process forked by start_host_process that is the host's
// parent and a child subreaper, so every process the host starts stays below it, whatever
// setsid or double fork it does. It holds the reading end of a lifeline pipe whose only writing
// end the program keeps:
//   - kAck: the program holds a pidfd of the host; from now on the guardian may reap. Before it,
//     nothing is reaped, so the host's pid cannot be reused before the program has pinned it.
//   - kArm: a job was made; at the lifeline's end the guardian kills the whole tree.
//   - end of the lifeline (the job closed, or the program died for any reason): armed, the
//     guardian kills every descendant and exits; unarmed, it exits and leaves the tree running.

#include <sys/types.h>

#include <cstdint>

namespace os::posix {

inline constexpr char kLifelineAck = 'A';
inline constexpr char kLifelineArm = 'J';

// Sent once by the guardian on its status pipe.
struct GuardianReport {
  enum Kind : int32_t { kStarted = 1, kFailed = 2 };
  int32_t kind = 0;
  int32_t value = 0;  // the host's pid when started, else the error number
};

struct GuardianStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int host_stdin;  // the host's ends of its three pipes
  int host_stdout;
  int host_stderr;
  int lifeline;  // reading end
  int status;    // writing end
};

// Runs in the child of fork; async-signal-safe throughout. Never returns.
[[noreturn]] void run_guardian(const GuardianStart& start);

}  // namespace os::posix
