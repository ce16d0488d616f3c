#pragma once
// The bounded hand-over of events from emitting threads to the thread that delivers them to
// the pages. A host that floods output must not grow the program without limit: an emitting
// thread that may wait does so while the bytes not yet delivered exceed the bound. Bytes stay
// counted from the push until the deliverer releases them (the page has run them), so a slow
// page holds the emitters back instead of piling events up in front of it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

// Bytes of events that may wait for delivery before emitters are held back.
inline constexpr size_t kEmitBound = 4 * 1024 * 1024;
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

class EmitQueue {
 public:
  // `schedule` is called (outside the lock) when events are queued and no delivery is pending;
  // the deliverer then calls take().
  EmitQueue(size_t bound, std::function<void()> schedule);
  EmitQueue(const EmitQueue&) = delete;
  EmitQueue& operator=(const EmitQueue&) = delete;

  // Queues the event. With `may_wait`, first waits while the bytes in flight are more than the
  // bound allows (an event larger than the bound goes alone). False when the queue is closed
  // and the event was dropped.
  bool push(QueuedEvent event, bool may_wait);

  // Every queued event, in push order. Their cost stays counted until release(); `cost` is set
  // to their total.
  std::vector<QueuedEvent> take(size_t& cost);
  void release(size_t cost);

  // Drops the queued events (their cost included) and wakes waiting emitters; pushes go on.
  void discard();
  // Drops everything from now on and wakes waiting emitters for good.
  void close();

  bool closed() const;
  size_t in_flight() const;

 private:
  const size_t bound_;
  const std::function<void()> schedule_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<QueuedEvent> queued_;
  size_t queued_cost_ = 0;
  size_t in_flight_ = 0;  // queued and taken but not released
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace shell
