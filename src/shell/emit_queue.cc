/*
 * Implements the watermark queue. push adds each event's cost to both the queued and the in-flight
 * counts, take moves the queued events out but leaves their cost in flight, and release subtracts
 * that cost while the epoch still matches. release, forget_in_flight, discard and close each
 * notify room_, waking emitters waiting in push.
 */
#include "shell/emit_queue.h"

#include <algorithm>
#include <utility>

namespace shell {

EmitQueue::EmitQueue(size_t high, size_t low, std::function<void()> schedule)
    : high_(high), low_(std::min(low, high)), schedule_(std::move(schedule)) {}

bool EmitQueue::push(QueuedEvent event, bool may_wait) {
  const size_t cost = event_cost(event);
  bool schedule = false;
  {
    std::unique_lock lock(mutex_);
    // An emitter never waits while nothing is in flight, so a single event above the high mark
    // still goes through.
    if (may_wait && in_flight_ > 0 && in_flight_ + cost > high_) {
      // Resume at the low mark, without then passing the high one (unless alone).
      room_.wait(lock, [&] {
        return closed_ || in_flight_ == 0 || (in_flight_ <= low_ && in_flight_ + cost <= high_);
      });
    }
    if (closed_) return false;
    queued_.push_back(std::move(event));
    queued_cost_ += cost;
    in_flight_ += cost;
    // schedule_ runs only once until the next take() clears scheduled_.
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule && schedule_) schedule_();
  return true;
}

TakenEvents EmitQueue::take() {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  TakenEvents taken{std::exchange(queued_, {}), queued_cost_, epoch_};
  queued_cost_ = 0;
  return taken;
}

void EmitQueue::release(size_t cost, uint64_t epoch) {
  {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return;
    // Clamped at zero rather than wrapping.
    in_flight_ = cost > in_flight_ ? 0 : in_flight_ - cost;
  }
  room_.notify_all();
}

void EmitQueue::forget_in_flight() {
  {
    std::lock_guard lock(mutex_);
    ++epoch_;
    in_flight_ = queued_cost_;
  }
  room_.notify_all();
}

void EmitQueue::discard() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ -= queued_cost_;
    queued_cost_ = 0;
    queued_.clear();
  }
  room_.notify_all();
}

void EmitQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    in_flight_ -= queued_cost_;
    queued_cost_ = 0;
    queued_.clear();
  }
  room_.notify_all();
}

bool EmitQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t EmitQueue::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

}  // namespace shell
