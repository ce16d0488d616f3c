#pragma once
// The per-session guardian: a small process started by start_host_process that is the host's
// parent and a child subreaper, so every process the host starts stays below it, whatever
// setsid or double fork it does. It holds the reading end of a lifeline pipe whose only writing
// end the program keeps:
//   - kAck: the program holds a pidfd of the host; from now on the guardian may reap. Before it,
//     nothing is reaped, so the host's pid cannot be reused before the program has pinned it.
//   - kArm: a job was made; at the lifeline's end the guardian kills the whole tree.
//   - end of the lifeline (the job closed, or the program died for any reason): armed, the
//     guardian kills every descendant and exits; unarmed, it exits and leaves the tree running.
//
// The guardian lives as long as the session, so it must not be a forked copy of the program:
// every page the program writes after the fork would stay behind in it as a private copy. The
// forked child therefore at once executes the program's own executable again with
// kGuardianMarker as its one argument; a constructor in process.cc recognises it before main,
// runs the guardian and exits. The host's program, arguments and environment reach it in a
// memory file, so the guardian's own environment stays the program's (the dynamic loader and
// any sanitizer runtime start it as they started the program).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::posix {

inline constexpr char kLifelineAck = 'A';
inline constexpr char kLifelineArm = 'J';

// argv[1] of the guardian image; reserved: a program linking this library never sees it.
inline constexpr char kGuardianMarker[] = "--tamblix-job-guardian";

// Descriptors of the guardian image. Its own 0 and 1 are /dev/null and 2 the program's standard
// error, so nothing its runtime or libraries print reaches the host's pipes.
inline constexpr int kGuardianHostIn = 3;  // the host's ends of its three pipes
inline constexpr int kGuardianHostOut = 4;
inline constexpr int kGuardianHostErr = 5;
inline constexpr int kGuardianLifeline = 6;  // reading end
inline constexpr int kGuardianStatus = 7;    // writing end
inline constexpr int kGuardianHostSpec = 8;  // memory file with the encoded HostSpec
inline constexpr int kGuardianDescriptors = 9;

// Sent once by the guardian on its status pipe.
struct GuardianReport {
  enum Kind : int32_t { kStarted = 1, kFailed = 2 };
  int32_t kind = 0;
  int32_t value = 0;  // the host's pid when started, else the error number
};

// What the guardian starts.
struct HostSpec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  bool operator==(const HostSpec&) const = default;
};

// The host launch as NUL-terminated words: the argument count in decimal, the program, the arguments,
// then the environment to the end. Each string is cut at its first NUL, as exec would see it.
std::string encode_host_spec(const HostSpec& launch);
// Nothing when the bytes are not such an encoding.
std::optional<HostSpec> decode_host_spec(std::string_view bytes);

// What the forked child needs to become the guardian image; all made before fork.
struct GuardianExec {
  int executable;  // the program's own executable (an O_PATH descriptor of /proc/self/exe)
  char* const* argv;
  char* const* envp;  // the program's environment
  int dev_null;       // read-write
  int host_stdin;
  int host_stdout;
  int host_stderr;
  int lifeline;
  int status;
  int host_spec;
};

// Runs in the child of fork; async-signal-safe throughout. Never returns: on a failed exec it
// reports the error number on the status pipe and exits.
[[noreturn]] void exec_guardian(const GuardianExec& exec);

// True for the guardian image's command line: exactly the program name and kGuardianMarker.
bool is_guardian_invocation(int argc, char** argv);

// The guardian image's whole life, entered before main. Never returns.
[[noreturn]] void run_guardian_image();

}  // namespace os::posix
