#include "bridge/stop_session.h"

#include <thread>
#include <utility>

#include "bridge/frame.h"

namespace bridge {

void stop_session(TermState& state) {
  std::optional<HostSession> session = state.take();
  if (!session) return;
  stop_taken_session(std::move(*session));
}

void stop_taken_session(HostSession&& session) {
  HostSession s = std::move(session);
  // A refused frame (the input writer has ended) is dropped; the grace period runs as usual.
  (void)s.input.send(make_frame(FrameKind::Stop, {}));

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + STOP_GRACE;
  bool exited = false;
  while (Clock::now() < deadline) {
    // A failed check counts as still running.
    if (s.child.process.try_wait() == os::ExitCheck::kExited) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(STOP_POLL_INTERVAL);
  }
  if (!exited) {
    // Even if the host ended during the last sleep: the kill then has no effect.
    (void)s.child.process.kill();
    (void)s.child.process.wait();
  }
  drop_session(std::move(s));
}

}  // namespace bridge
