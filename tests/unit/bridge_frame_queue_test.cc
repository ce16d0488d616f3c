/*
 * Exercises the frame queue between one sender and one receiver: send gives back nullopt once a
 * frame is queued, or hands the frame back when the receiver is gone. receive blocks until a frame
 * is ready, first yields everything queued, and returns nullopt only once no sender is left.
 * Releasing an end, destroying it, or replacing it by move assignment all count as that end going
 * away, and order holds across threads.
 */
#include "bridge/frame_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace bridge {
namespace {

Frame frame(uint8_t b) {
  return Frame{b};
}

TEST(FrameQueue, ReceiverDrainsWhatWasQueuedBeforeTheSenderWentThenSeesTheEnd) {
  auto [tx, rx] = make_frame_queue();
  // nullopt here means the frame was taken into the queue.
  EXPECT_EQ(tx.send(frame(1)), std::nullopt);
  EXPECT_EQ(tx.send(frame(2)), std::nullopt);
  tx.release();
  EXPECT_FALSE(tx.valid());
  EXPECT_EQ(rx.receive(), frame(1));
  EXPECT_EQ(rx.receive(), frame(2));
  // The end is reported again on each further call rather than blocking.
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(FrameQueue, SendAfterTheReceiverWentHandsTheFrameBack) {
  auto [tx, rx] = make_frame_queue();
  EXPECT_EQ(tx.send(frame(1)), std::nullopt);
  // Frames still queued are discarded with the receiver, and later sends cannot succeed.
  rx.release();  // drops frame 1
  EXPECT_EQ(tx.send(frame(7)), frame(7));
  // Released by its destructor just the same.
  auto [tx2, rx2] = make_frame_queue();
  { FrameReceiver gone = std::move(rx2); }
  EXPECT_EQ(tx2.send(frame(8)), frame(8));
}

TEST(FrameQueue, MoveAssignmentReleasesTheEndItReplaces) {
  auto [tx1, rx1] = make_frame_queue();
  auto [tx2, rx2] = make_frame_queue();
  // Replacing tx1 releases queue 1's only sender, so rx1 sees the end at once, while tx1 now feeds
  // queue 2.
  tx1 = std::move(tx2);  // queue 1 has lost its only sender
  EXPECT_EQ(rx1.receive(), std::nullopt);
  EXPECT_EQ(tx1.send(frame(3)), std::nullopt);
  EXPECT_EQ(rx2.receive(), frame(3));
}

TEST(FrameQueue, OrderAndEndAcrossThreads) {
  auto [tx, rx] = make_frame_queue();
  constexpr int kFrames = 20000;
  std::vector<Frame> received;
  std::thread receiver([&, r = std::move(rx)]() mutable {
    while (auto f = r.receive()) received.push_back(std::move(*f));
  });
  for (int i = 0; i < kFrames; ++i) {
    // Two bytes carry the index, so all 20000 frames differ and any reordering or loss shows.
    ASSERT_EQ(tx.send(Frame{uint8_t(i), uint8_t(i >> 8)}), std::nullopt);
  }
  tx.release();
  receiver.join();
  ASSERT_EQ(received.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(received[i], (Frame{uint8_t(i), uint8_t(i >> 8)}));
}

TEST(FrameQueue, ReceiveWaitsForASenderOnAnotherThread) {
  auto [tx, rx] = make_frame_queue();
  std::thread sender([t = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)t.send(frame(9));
  });
  // Blocks about 20 ms until the other thread sends; the sender is destroyed when its thread ends,
  // so the next receive returns the end.
  EXPECT_EQ(rx.receive(), frame(9));
  sender.join();
  EXPECT_EQ(rx.receive(), std::nullopt);
}

}  // namespace
}  // namespace bridge
