#pragma once
// FrameQueue: an unbounded FIFO of whole encoded frames with exactly one sending end and one
// receiving end. Sending never blocks and fails only once the receiver is gone (the frame is
// handed back); the receiver gets every frame queued before the sender's release, then the end.

#include <memory>
#include <optional>
#include <utility>

#include "bridge/frame.h"

namespace bridge {

namespace detail {
struct FrameQueueCore;
}

class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&& o) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender();

  // Puts the frame at the back. On failure (receiver released) the frame is handed back.
  std::optional<Frame> send(Frame frame);
  // Releases the sending end now: the receiver drains what is queued, then sees the end.
  void release();
  bool valid() const { return core_ != nullptr; }

 private:
  friend std::pair<FrameSender, class FrameReceiver> make_frame_queue();
  explicit FrameSender(std::shared_ptr<detail::FrameQueueCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameQueueCore> core_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& o) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  // Waits for the next frame; nothing once the sender is released and the queue is empty.
  std::optional<Frame> receive();
  // Releases the receiving end now: queued frames are discarded, later sends fail.
  void release();
  bool valid() const { return core_ != nullptr; }

 private:
  friend std::pair<FrameSender, FrameReceiver> make_frame_queue();
  explicit FrameReceiver(std::shared_ptr<detail::FrameQueueCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameQueueCore> core_;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue();

}  // namespace bridge
