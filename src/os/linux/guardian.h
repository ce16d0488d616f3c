#pragma once
// The per-session guardian: a small program started by start_host_process that is the host's
// parent and a child subreaper, so every process the host starts stays below it, whatever
// setsid or double fork it does. It holds the reading end of a lifeline pipe whose only writing
// end the program keeps:
//   - kAck: the program holds a pidfd of the host; from now on the guardian may reap. Before it,
//     nothing is reaped, so the host's pid cannot be reused before the program has pinned it.
//   - kArm: a job was made (the write also tells the program that the guardian still listens).
//   - kRelease: the program let go of the host without a job: the tree is left running.
//   - end of the lifeline: unless released, the guardian kills every descendant and exits;
//     released, it exits and leaves the tree running. So the tree ends with the job, and with
//     the program's death for any reason from the host's first instant on, job or not yet.
//
// The guardian lives as long as the session, so it is no forked copy of the program (every page
// the program writes after the fork would stay behind in it as a private copy), and no image of
// the program either (loading the toolkit's libraries would cost more than the rest of the
// host's start). It is its own executable, kGuardianProgram beside the program's, linking only
// the C library. The host's program, arguments and environment reach it in a memory file, so
// the guardian's own environment stays the program's.
//
// The guardian's side of it, here, uses only the C library; the program's is in
// os/linux/guardian_launch.h.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace os::linux_backend {

// The guardian's executable, in the program's folder.
inline constexpr char kGuardianProgram[] = "tamblix_guard";
// argv[1] of the guardian; without it the guardian refuses to run.
inline constexpr char kGuardianMarker[] = "--tamblix-job-guardian";

inline constexpr char kLifelineAck = 'A';
inline constexpr char kLifelineArm = 'J';
inline constexpr char kLifelineRelease = 'R';

// Descriptors of the guardian. Its own 0 and 1 are /dev/null and 2 the program's standard
// error, so nothing it prints reaches the host's pipes.
inline constexpr int kGuardianHostIn = 3;  // the host's ends of its three pipes
inline constexpr int kGuardianHostOut = 4;
inline constexpr int kGuardianHostErr = 5;
inline constexpr int kGuardianLifeline = 6;    // reading end
inline constexpr int kGuardianStatus = 7;      // writing end
inline constexpr int kGuardianHostLaunch = 8;  // memory file with the encoded host launch
inline constexpr int kGuardianDescriptors = 9;

// The guardian must outlive whatever ends the program, so the signals that reach the whole
// process group from a terminal leave it alone; SIGPIPE turns a write to a gone program into
// EPIPE. Its one way to end is the lifeline. It starts with them ignored and SIGCHLD blocked
// (for its signalfd, before the host exists, so none is missed): no Ctrl-C can end it while its
// executable is still loading.
inline constexpr int kGuardianIgnoredSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGHUP,
                                                  SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

// Sent once by the guardian on its status pipe.
struct GuardianReport {
  enum Kind : int32_t { kStarted = 1, kFailed = 2 };
  int32_t kind = 0;
  int32_t value = 0;  // the host's pid when started, else the error number
};

// The host launch is encoded as NUL-terminated words: the argument count in decimal, the
// program, the arguments, then the environment to the end.
struct HostWords {
  const char* program = nullptr;
  char* const* argv = nullptr;  // null-terminated
  char* const* envp = nullptr;  // null-terminated, "NAME=value"
};

// The number of words in the bytes (their NULs), which is also the number of slots
// decode_host_launch needs.
size_t host_launch_words(const char* bytes, size_t size);
// Points into the bytes, the arrays in slots. False when the bytes are no such encoding.
bool decode_host_launch(char* bytes, size_t size, char** slots, HostWords* words);

// The guardian's whole life, once its command line was checked. Never returns.
[[noreturn]] void run_guardian();

}  // namespace os::linux_backend
