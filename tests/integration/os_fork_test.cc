// Linux only: Windows starts processes without fork.
#ifndef _WIN32
// A child forked by the program must not run the program's signal handlers: a signal that comes
// before the child has reset them to their defaults waits until it has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "os/launcher.h"
#include "os/process.h"

namespace {

std::atomic<bool> raise_in_child{false};
int handler_pipe[2] = {-1, -1};

// The program's handler: notes the process it ran in.
void note_pid(int) {
  const int saved = errno;
  const pid_t pid = ::getpid();
  (void)!::write(handler_pipe[1], &pid, sizeof pid);
  errno = saved;
}

// Runs in the child inside fork, before fork returns there: the earliest moment a signal
// could reach it.
void raise_in_new_child() {
  if (raise_in_child) ::raise(SIGWINCH);
}

std::vector<pid_t> noted_pids() {
  std::vector<pid_t> pids;
  pid_t pid = 0;
  while (::read(handler_pipe[0], &pid, sizeof pid) == sizeof pid) pids.push_back(pid);
  return pids;
}

TEST(ForkedChild, RunsNoHandlerOfTheProgram) {
  ASSERT_EQ(::pipe2(handler_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  struct sigaction handler {};
  handler.sa_handler = note_pid;
  ::sigemptyset(&handler.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGWINCH, &handler, &before), 0);
  ASSERT_EQ(::pthread_atfork(nullptr, nullptr, raise_in_new_child), 0);

  // The handler works, here.
  ::raise(SIGWINCH);
  EXPECT_EQ(noted_pids(), std::vector<pid_t>{::getpid()});

  raise_in_child = true;
  // The web-link handler's start (not waited for) and the host's (through its guardian); each
  // returns once the child has run its exec, so a handler that ran there has noted itself.
  os::Result<void> launched = os::launch_detached("/bin/true", {"true"});
  EXPECT_TRUE(launched.ok()) << launched.error();
  os::Result<os::HostProcess> host = os::start_host_process({"/bin/true", {"true"}, {}});
  EXPECT_TRUE(host.ok()) << host.error();
  raise_in_child = false;
  if (host.ok()) {
    EXPECT_TRUE(host->process.wait().ok());
  }

  // SIGWINCH is ignored by default: reset before it was let in, the child dropped it.
  EXPECT_EQ(noted_pids(), std::vector<pid_t>{});
  ::sigaction(SIGWINCH, &before, nullptr);
  ::close(handler_pipe[0]);
  ::close(handler_pipe[1]);
}

}  // namespace
#endif
