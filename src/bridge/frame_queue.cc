/*
 * Both ends of one queue share a FrameQueueCore through shared_ptr, and the deque, the two alive
 * flags and the condition variable are touched only under the core's mutex. A sender's release
 * wakes the receiver, so a blocked receive can return the end. A receiver's release makes every
 * later send hand its frame back.
 */
#include "bridge/frame_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace bridge {
namespace detail {

struct FrameQueueCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Frame> frames;
  // Cleared by the sending end's release; receive then returns nothing once the deque is empty.
  bool sender_alive = true;
  // Cleared by the receiving end's release; send then hands each frame back to its caller.
  bool receiver_alive = true;
};

}  // namespace detail

std::pair<FrameSender, FrameReceiver> make_frame_queue() {
  auto core = std::make_shared<detail::FrameQueueCore>();
  return {FrameSender(core), FrameReceiver(core)};
}

FrameSender& FrameSender::operator=(FrameSender&& o) noexcept {
  if (this != &o) {
    // The end this object held is released first, so its peer sees the end before the moved-in
    // core is taken over.
    release();
    core_ = std::move(o.core_);
  }
  return *this;
}

FrameSender::~FrameSender() {
  release();
}

std::optional<Frame> FrameSender::send(Frame frame) {
  if (!core_) return frame;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return frame;
    core_->frames.push_back(std::move(frame));
  }
  // Notified after the lock is dropped, so the woken receiver does not block on the mutex again.
  core_->ready.notify_one();
  return std::nullopt;
}

void FrameSender::release() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->sender_alive = false;
  }
  core_->ready.notify_one();
  core_.reset();
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() {
  release();
}

std::optional<Frame> FrameReceiver::receive() {
  if (!core_) return std::nullopt;
  std::unique_lock lock(core_->mutex);
  // The predicate covers spurious wakeups. With two frames queued and the sender released, two
  // receives return them and a third returns nothing.
  core_->ready.wait(lock, [&] { return !core_->frames.empty() || !core_->sender_alive; });
  if (core_->frames.empty()) return std::nullopt;
  Frame frame = std::move(core_->frames.front());
  core_->frames.pop_front();
  return frame;
}

void FrameReceiver::release() {
  if (!core_) return;
  std::deque<Frame> dropped;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->frames);  // freed outside the lock
  }
  core_.reset();
}

}  // namespace bridge
