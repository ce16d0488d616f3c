#pragma once
// The bounded hand-over of events from emitting threads to the thread that delivers them to
// the pages. A host that floods output must not grow the program, or the page, without limit:
// bytes stay counted from the push until the deliverer releases them, which the page event sink
// does for each event once every page that listens to it has pulled it. An emitting thread that may
// wait and finds more than the high watermark undelivered waits until the count has fallen to
// the low watermark, so a slow page holds the emitters back instead of piling events up in
// front of it, and the emitters resume in long runs rather than one event at a time.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

// Undelivered bytes above which emitters wait, and to which they must fall before emitters go
// on. The pages pull what they can work through in a few tens of milliseconds, so the queue
// needs to hold little more than one pull (one whole 1 MiB output frame in Base64 fits); and
// what it holds is what a host that has been asked to stop still waits behind before its last
// write goes through, so the emitters resume after a quarter of a MiB has been taken.
inline constexpr size_t kEmitHighWatermark = 2 * 1024 * 1024;
inline constexpr size_t kEmitLowWatermark = kEmitHighWatermark - 256 * 1024;
// What one queued event costs beyond its name and payload, so that a flood of empty events is
// bounded too.
inline constexpr size_t kEmitEventCost = 64;

struct QueuedEvent {
  std::string name;
  std::string payload;
};

inline size_t event_cost(const QueuedEvent& event) {
  return event.name.size() + event.payload.size() + kEmitEventCost;
}

// A drained run of events. Its cost stays counted until it is released with its epoch.
struct TakenEvents {
  std::vector<QueuedEvent> events;
  size_t cost = 0;
  uint64_t epoch = 0;
};

class EmitQueue {
 public:
  // `schedule` is called (outside the lock) when events are queued and no delivery is pending;
  // the deliverer then calls take(). `low` is at most `high`.
  EmitQueue(size_t high, size_t low, std::function<void()> schedule);
  EmitQueue(const EmitQueue&) = delete;
  EmitQueue& operator=(const EmitQueue&) = delete;

  // Queues the event. With `may_wait`: when the bytes in flight and this event's would pass the
  // high watermark, first waits until the bytes in flight have fallen to the low watermark and
  // leave room for it below the high one (an event larger than the high watermark goes alone).
  // False when the queue is closed and the event was dropped.
  bool push(QueuedEvent event, bool may_wait);

  // Every queued event, in push order, with their total cost.
  TakenEvents take();
  // Taken events are done with (the page event sink releases each event on its own, once every
  // page that listens to it has pulled it); releases of what was taken before
  // forget_in_flight() are ignored.
  void release(size_t cost, uint64_t epoch);

  // What was taken so far will never be released: it stops counting, and waiting emitters are
  // woken. Queued events stay queued. For a deliverer that cannot tell when taken events are
  // done with; the page event sink releases what no page will pull and does not need it.
  void forget_in_flight();
  // Drops the queued events (their cost included) and wakes waiting emitters; pushes go on.
  void discard();
  // Drops everything from now on and wakes waiting emitters for good.
  void close();

  bool closed() const;
  size_t in_flight() const;

 private:
  const size_t high_;
  const size_t low_;
  const std::function<void()> schedule_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<QueuedEvent> queued_;
  size_t queued_cost_ = 0;
  size_t in_flight_ = 0;  // queued, and taken in this epoch but not released
  uint64_t epoch_ = 0;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace shell
