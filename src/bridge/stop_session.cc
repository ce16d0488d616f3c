#include "bridge/stop_session.h"

#include <thread>
#include <utility>

#include "bridge/frame.h"

namespace bridge {
namespace {

// Checks at once, then every STOP_POLL_INTERVAL, whether the host has exited, until `grace` is
// over; true if it did. A failed check counts as still running.
bool exits_within(const os::Process& host, std::chrono::steady_clock::duration grace) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    if (host.try_wait() == os::ExitCheck::kExited) return true;
    std::this_thread::sleep_for(STOP_POLL_INTERVAL);
  }
  return false;
}

}  // namespace

void stop_session(TermState& state) {
  std::optional<HostSession> session = state.take();
  if (!session) return;
  stop_taken_session(std::move(*session));
}

void stop_taken_session(HostSession&& session) {
  HostSession s = std::move(session);
  // A refused frame (the input writer has ended) is dropped; the grace period runs as usual.
  (void)s.input.send(make_frame(FrameKind::Stop, {}));

  if (!exits_within(s.child.process, STOP_GRACE)) {
    // Even if the host ended during the last sleep: the kill then has no effect.
    (void)s.child.process.kill();
    (void)s.child.process.wait();
  }
  drop_session(std::move(s));
}

}  // namespace bridge
