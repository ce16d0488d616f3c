#include "bridge/term_state.h"

#include <utility>

namespace bridge {

void drop_session(HostSession&& session) {
  HostSession s = std::move(session);
  // child: the process handles first, then any pipe end still held, stdin, stdout, stderr.
  { os::Process closed = std::move(s.child.process); }
  s.child.stdin_pipe.reset();
  s.child.stdout_pipe.reset();
  s.child.stderr_pipe.reset();
  // input: the only sending end, so the input writer drains what is queued and ends.
  s.input.release();
  // job: its only handle; closing it ends whatever still runs in the host's tree.
  s.job = os::Job();
}

TermState::~TermState() {
  if (slot_) drop_session(std::move(*slot_));
}

std::optional<HostSession> TermState::take() {
  auto guard = lock();
  std::optional<HostSession> taken = std::move(slot_);
  slot_.reset();
  return taken;
}

}  // namespace bridge
