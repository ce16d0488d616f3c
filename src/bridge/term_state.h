#pragma once
// The session state shared by the page commands, the output reader and the stop sequence:
// one lock around an optional running session.

#include <mutex>
#include <optional>

#include "bridge/frame_queue.h"
#include "os/job.h"
#include "os/process.h"

namespace bridge {

// The running session. Fields are released in declared order (see drop_session).
struct HostSession {
  // The host process; its three pipe slots are empty once stored (the threads own the ends).
  os::HostProcess child;
  // The only sending end of the session's frame queue.
  FrameSender input;
  // The kill-on-close job holding the host's tree; an empty Job when it could not be made.
  os::Job job;
};

// Releases a session taken out of TermState: closes the process handles and any pipe still held,
// releases the queue's sending end (the input writer then drains and ends), then closes the job
// (which ends the host's tree). Never kills or waits directly.
void drop_session(HostSession&& session);

class TermState {
 public:
  TermState() = default;
  TermState(const TermState&) = delete;
  TermState& operator=(const TermState&) = delete;
  // Releases a session still in the slot, as drop_session does.
  ~TermState();

  // The lock guards the slot and nothing else. It is never held while waiting for the host.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // The slot; use only while holding lock().
  std::optional<HostSession>& slot() { return slot_; }

  // Takes the session out under the lock and releases the lock at once.
  std::optional<HostSession> take();

 private:
  std::mutex mutex_;
  std::optional<HostSession> slot_;
};

}  // namespace bridge
