// TermState's slot and lock, and what releasing a session does to its queue.

#include "bridge/term_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace bridge {
namespace {

// A session without a host; the test keeps the queue's receiving end.
FrameReceiver store_session(TermState& state) {
  auto [sender, receiver] = make_frame_queue();
  auto lock = state.lock();
  state.slot().emplace(HostSession{os::HostProcess{}, std::move(sender), os::Job{}});
  return std::move(receiver);
}

TEST(TermState, TakeEmptiesTheSlotOnce) {
  TermState state;
  EXPECT_FALSE(state.take());
  FrameReceiver rx = store_session(state);
  std::optional<HostSession> taken = state.take();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(state.take());
  auto lock = state.lock();
  EXPECT_FALSE(state.slot().has_value());
}

TEST(TermState, DropSessionEndsTheQueueAfterWhatWasQueued) {
  TermState state;
  FrameReceiver rx = store_session(state);
  {
    auto lock = state.lock();
    ASSERT_EQ(state.slot()->input.send(Frame{1}), std::nullopt);
  }
  drop_session(std::move(*state.take()));
  EXPECT_EQ(rx.receive(), Frame{1});
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(TermState, ReleasingItReleasesTheSessionStillInTheSlot) {
  FrameReceiver rx;
  {
    TermState state;
    rx = store_session(state);
  }
  EXPECT_EQ(rx.receive(), std::nullopt);
  TermState empty;  // releasing an empty one does nothing
}

TEST(TermState, LockIsUsableAfterAThreadFailedWhileHoldingIt) {
  TermState state;
  FrameReceiver rx = store_session(state);
  std::thread([&] {
    try {
      auto lock = state.lock();
      throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_TRUE(state.take());  // found as it was left
}

}  // namespace
}  // namespace bridge
