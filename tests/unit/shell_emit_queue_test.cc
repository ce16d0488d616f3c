#include "shell/emit_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

shell::QueuedEvent event_of(size_t payload_size, int seq = 0) {
  return {"e" + std::to_string(seq), std::string(payload_size, 'x')};
}

// Waits up to 10 s for the condition.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(EmitQueue, SchedulesOncePerDrainAndKeepsOrder) {
  int scheduled = 0;
  shell::EmitQueue queue(1 << 20, [&] { ++scheduled; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push(event_of(10, i), true));
  EXPECT_EQ(scheduled, 1);
  size_t cost = 0;
  auto events = queue.take(cost);
  ASSERT_EQ(events.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i].name, "e" + std::to_string(i));
  EXPECT_EQ(cost, 5 * (2 + 10 + shell::kEmitEventCost));
  // Taken but not released: still counted.
  EXPECT_EQ(queue.in_flight(), cost);
  ASSERT_TRUE(queue.push(event_of(1), true));
  EXPECT_EQ(scheduled, 2);
  queue.release(cost);
  EXPECT_EQ(queue.in_flight(), shell::event_cost(event_of(1)));
}

TEST(EmitQueue, AWaitingEmitterGoesOnWhenBytesAreReleased) {
  const size_t bound = 4 * shell::event_cost(event_of(1000));
  shell::EmitQueue queue(bound, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.push(event_of(1000, i), true));
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1000, 4), true);
    pushed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(pushed) << "the emitter did not wait for room";
  size_t cost = 0;
  auto events = queue.take(cost);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_FALSE(pushed) << "taking alone must not make room: the page has not run them yet";
  queue.release(cost);
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
}

TEST(EmitQueue, TheLoopThreadNeverWaits) {
  shell::EmitQueue queue(100, nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.push(event_of(1000, i), false));
  EXPECT_GT(queue.in_flight(), 100u);
}

TEST(EmitQueue, AnEventLargerThanTheBoundGoesAlone) {
  shell::EmitQueue queue(100, nullptr);
  ASSERT_TRUE(queue.push(event_of(1000), true));  // nothing in flight: does not wait
  std::atomic<bool> pushed{false};
  std::thread emitter([&] {
    queue.push(event_of(1), true);
    pushed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(pushed);
  size_t cost = 0;
  (void)queue.take(cost);
  queue.release(cost);
  EXPECT_TRUE(eventually([&] { return pushed.load(); }));
  emitter.join();
}

TEST(EmitQueue, CloseDropsAndReleasesEveryWaiter) {
  shell::EmitQueue queue(shell::event_cost(event_of(10)), nullptr);
  ASSERT_TRUE(queue.push(event_of(10), true));
  std::vector<std::thread> emitters;
  std::atomic<int> dropped{0};
  for (int i = 0; i < 4; ++i) {
    emitters.emplace_back([&] {
      if (!queue.push(event_of(10), true)) ++dropped;
    });
  }
  std::this_thread::sleep_for(100ms);
  queue.close();
  for (auto& t : emitters) t.join();
  EXPECT_EQ(dropped, 4);
  EXPECT_FALSE(queue.push(event_of(1), true));
  EXPECT_FALSE(queue.push(event_of(1), false));
  size_t cost = 0;
  EXPECT_TRUE(queue.take(cost).empty());
}

TEST(EmitQueue, DiscardFreesRoomButKeepsTheQueueOpen) {
  shell::EmitQueue queue(shell::event_cost(event_of(10)), nullptr);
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
  size_t cost = 0;
  auto events = queue.take(cost);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "e7");
}

TEST(EmitQueue, EachThreadsOrderSurvivesAFloodUnderTheBound) {
  shell::EmitQueue queue(64 * 1024, nullptr);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.push({std::to_string(t), std::to_string(i) + std::string(500, 'x')}, true);
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  size_t peak = 0;
  int seen = 0;
  while (seen < kThreads * kEach) {
    peak = std::max(peak, queue.in_flight());
    size_t cost = 0;
    for (const auto& e : queue.take(cost)) {
      const int t = std::stoi(e.name);
      EXPECT_EQ(std::stoi(e.payload), next[t]) << "thread " << t;
      next[t] = std::stoi(e.payload) + 1;
      ++seen;
    }
    queue.release(cost);
    std::this_thread::yield();
  }
  for (auto& t : emitters) t.join();
  // Each waiting emitter may add one event beyond the bound.
  EXPECT_LE(peak, 64 * 1024 + kThreads * (600 + shell::kEmitEventCost));
}

}  // namespace
