/*
 * Tests EmitQueue, which carries events from emitter threads to a loop that takes them in batches
 * and counts their bytes until the page acknowledges them. It is built from a high watermark, a
 * low watermark and a callback that fires when a push finds nothing pending. push(event, true) may
 * block while too many bytes are in flight and only resumes once they fall to the low watermark,
 * while push(event, false) never blocks. take hands out the pending events with their cost and an
 * epoch, and the cost stays counted until release is called with that epoch. forget_in_flight
 * drops the counted runs so that their late releases are ignored, discard drops what is queued,
 * and close refuses all pushes and wakes every waiter with false.
 */
#include "shell/emit_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The cost of an event is name length plus payload length plus kEmitEventCost; "e0" with 10 bytes
// costs 2 + 10 + kEmitEventCost.
shell::QueuedEvent event_of(size_t payload_size, int seq = 0) {
  return {"e" + std::to_string(seq), std::string(payload_size, 'x')};
}

// Waits up to 10 s for the condition.
template <class F>
bool eventually(F condition) {
  // 1000 tries of 10 ms each gives the 10 s limit, and the condition is checked once more after
  // the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(EmitQueue, SchedulesOncePerDrainAndKeepsOrder) {
  int scheduled = 0;
  // The bounds are far above five small events, so no push waits and only the callback count is
  // under test.
  shell::EmitQueue queue(1 << 20, 1 << 19, [&] { ++scheduled; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push(event_of(10, i), true));
  // Five pushes and one callback: the callback fires only for a push that finds nothing pending.
  EXPECT_EQ(scheduled, 1);
  auto taken = queue.take();
  ASSERT_EQ(taken.events.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(taken.events[i].name, "e" + std::to_string(i));
  EXPECT_EQ(taken.cost, 5 * (2 + 10 + shell::kEmitEventCost));
  // Taken but not released: still counted.
  EXPECT_EQ(queue.in_flight(), taken.cost);
  ASSERT_TRUE(queue.push(event_of(1), true));
  // The earlier batch is taken, so this push finds the queue empty and schedules again, even
  // though those bytes are still unreleased.
  EXPECT_EQ(scheduled, 2);
  queue.release(taken.cost, taken.epoch);
  // The release removes only the taken batch's cost, leaving the one pushed after the take.
  EXPECT_EQ(queue.in_flight(), shell::event_cost(event_of(1)));
}

TEST(EmitQueue, AWaitingEmitterGoesOnWhenBytesAreReleased) {
  // The bound equals exactly four such events, so the fifth push must wait.
  const size_t bound = 4 * shell::event_cost(event_of(1000));
  shell::EmitQueue queue(bound, bound, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.push(event_of(1000, i), true));
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1000, 4), true);
    pushed = true;
  });
  // The sleep only gives a wrongly non-blocking push time to show up; it cannot prove the wait
  // itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(pushed) << "the emitter did not wait for room";
  auto taken = queue.take();
  EXPECT_EQ(taken.events.size(), 4u);
  EXPECT_FALSE(pushed) << "taking alone must not make room: the page has not run them yet";
  queue.release(taken.cost, taken.epoch);
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
}

TEST(EmitQueue, TheLoopThreadNeverWaits) {
  // Fifty events of over 1000 bytes each far exceed the bound of 100, yet every non-waiting push
  // goes through.
  shell::EmitQueue queue(100, 50, nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.push(event_of(1000, i), false));
  EXPECT_GT(queue.in_flight(), 100u);
}

TEST(EmitQueue, AnEventLargerThanTheBoundGoesAlone) {
  shell::EmitQueue queue(100, 50, nullptr);
  ASSERT_TRUE(queue.push(event_of(1000), true));  // nothing in flight: does not wait
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1), true);
    pushed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  auto taken = queue.take();
  queue.release(taken.cost, taken.epoch);
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
}

TEST(EmitQueue, CloseDropsAndReleasesEveryWaiter) {
  // The bound fits one event and the low watermark is zero, so each later waiting push blocks
  // until the count is back to zero.
  shell::EmitQueue queue(shell::event_cost(event_of(10)), 0, nullptr);
  ASSERT_TRUE(queue.push(event_of(10), true));
  std::vector<std::thread> emitters;
  std::atomic<int> dropped{0};
  for (int i = 0; i < 4; ++i) {
    emitters.emplace_back([&] {
      // A push that is woken by close returns false; all four emitters are counted as dropped.
      if (!queue.push(event_of(10), true)) ++dropped;
    });
  }
  std::this_thread::sleep_for(100ms);
  queue.close();
  for (auto& t : emitters) t.join();
  EXPECT_EQ(dropped, 4);
  // After close, pushes are refused whether or not they may wait, and nothing is left to take.
  EXPECT_FALSE(queue.push(event_of(1), true));
  EXPECT_FALSE(queue.push(event_of(1), false));
  EXPECT_TRUE(queue.take().events.empty());
}

TEST(EmitQueue, DiscardFreesRoomButKeepsTheQueueOpen) {
  // discard frees the queued event's bytes, so the waiter goes on and its event e7 is the only one
  // left to take.
  shell::EmitQueue queue(shell::event_cost(event_of(10)), 0, nullptr);
  ASSERT_TRUE(queue.push(event_of(10), true));
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(10, 7), true);
    pushed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  queue.discard();
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
  auto taken = queue.take();
  ASSERT_EQ(taken.events.size(), 1u);
  EXPECT_EQ(taken.events[0].name, "e7");
}

TEST(EmitQueue, EachThreadsOrderSurvivesAFloodUnderTheBound) {
  shell::EmitQueue queue(64 * 1024, 32 * 1024, nullptr);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    // The name carries the thread index and the payload starts with a per-thread sequence number;
    // stoi reads only those leading digits and skips the padding.
    emitters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.push({std::to_string(t), std::to_string(i) + std::string(500, 'x')}, true);
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  // Sampled before each take, the peak tracks the in-flight bytes the emitters managed to reach.
  size_t peak = 0;
  int seen = 0;
  while (seen < kThreads * kEach) {
    peak = std::max(peak, queue.in_flight());
    auto taken = queue.take();
    for (const auto& e : taken.events) {
      const int t = std::stoi(e.name);
      EXPECT_EQ(std::stoi(e.payload), next[t]) << "thread " << t;
      next[t] = std::stoi(e.payload) + 1;
      ++seen;
    }
    // Each batch is released as soon as it is read, standing in for the page acknowledging it.
    queue.release(taken.cost, taken.epoch);
    std::this_thread::yield();
  }
  for (auto& t : emitters) t.join();
  // Each waiting emitter may add one event beyond the bound.
  EXPECT_LE(peak, 64 * 1024 + kThreads * (600 + shell::kEmitEventCost));
}

TEST(EmitQueue, AWaitingEmitterResumesOnlyAtTheLowWatermark) {
  const size_t each = shell::event_cost(event_of(1000));
  // High: four events; low: one.
  shell::EmitQueue queue(4 * each, each, nullptr);
  std::vector<shell::TakenEvents> runs;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(queue.push(event_of(1000, i), true));
    // Taking after each push makes four separate runs, so they can be released one event at a
    // time.
    runs.push_back(queue.take());
  }
  // Four runs of one event each are in flight: at the high mark, not above it.
  ASSERT_EQ(queue.in_flight(), 4 * each);
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1000, 4), true);
    pushed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed) << "did not wait above the high watermark";
  // Two acknowledged: below the high mark but above the low one; a third: at the low mark.
  queue.release(runs[0].cost, runs[0].epoch);
  queue.release(runs[1].cost, runs[1].epoch);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed) << "resumed above the low watermark";
  // Now one event's cost is in flight, equal to the low watermark, which is enough for the waiter
  // to resume.
  queue.release(runs[2].cost, runs[2].epoch);
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
}

TEST(EmitQueue, ForgottenRunsStopCountingAndTheirLateReleasesAreIgnored) {
  const size_t each = shell::event_cost(event_of(1000));
  shell::EmitQueue queue(2 * each, each, nullptr);
  ASSERT_TRUE(queue.push(event_of(1000, 0), true));
  ASSERT_TRUE(queue.push(event_of(1000, 1), true));
  auto lost = queue.take();  // sent to a page whose promise never settles
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1000, 2), true);
    pushed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  // The lost run's bytes stop counting at once, and the waiting emitter proceeds.
  queue.forget_in_flight();  // that page went away
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
  EXPECT_EQ(queue.in_flight(), each);  // the new event only, still queued
  auto next = queue.take();
  ASSERT_EQ(next.events.size(), 1u);
  EXPECT_EQ(next.events[0].name, "e2");
  // A release from before the forgetting must not count against the new run.
  queue.release(lost.cost, lost.epoch);
  EXPECT_EQ(queue.in_flight(), each);
  queue.release(next.cost, next.epoch);
  EXPECT_EQ(queue.in_flight(), 0u);
}

}  // namespace
