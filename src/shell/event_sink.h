#pragma once
// Where the application's events go: every page that listens. The backends deliver them on
// their main thread; tests record them.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/emit_queue.h"

namespace shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event (name and JSON payload text) to every listening page. Callable from any
  // thread; the events of one thread arrive in the order that thread emitted them. May wait
  // while too much is still undelivered.
  virtual os::Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

// One event as a page takes it.
struct OutgoingEvent {
  std::string_view name;
  std::string_view payload;  // JSON text
};

// The text that hands a run of events to a page: one line with a JSON array of
// [name, length, kind] per event, then the events' texts one after another, each `length`
// UTF-16 units long. Kind 1: the text is the value itself (a payload that is a JSON string
// without escapes, as every output event's Base64 is, travels without its quotes, so the page
// neither evaluates nor parses it); kind 0: the text is JSON. Events whose name or payload is
// not valid UTF-8 are left out.
std::string events_batch_text(const std::vector<OutgoingEvent>& events);

// The backend-neutral event sink: a bounded queue fed by any thread, from which each listening
// page pulls runs of events when it is ready for more. The page asks for about as much as it
// can work through in a few tens of milliseconds, so output never piles up in front of its
// keys and drawing, and asks again before it runs dry. The queue holds emitters back while
// more than its high watermark waits for the pages; an event counts until every page that
// listens to it has taken it.
class PageEventSink : public EventSink, public std::enable_shared_from_this<PageEventSink> {
 public:
  // Runs a task on the main thread later, never inside the caller; false when the loop is gone
  // and the task was dropped.
  using PostToMain = std::function<bool(std::function<void()>)>;
  // Gets a pull's answer (a batch text, empty when the pull was dropped); main thread.
  using PullAnswer = std::function<void(std::string batch_text)>;

  static std::shared_ptr<PageEventSink> create(std::function<bool()> on_main_thread,
                                               PostToMain post);
  PageEventSink(const PageEventSink&) = delete;
  PageEventSink& operator=(const PageEventSink&) = delete;

  os::Result<void> emit(std::string_view event, std::string payload_json) override;
  os::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload);

  // Main thread: the web views that events go to, and their pages' handlers.
  void add_view(const std::string& label);
  void remove_view(const std::string& label);
  void listen(std::string_view label, std::string_view event, uint64_t id);
  void unlisten(std::string_view label, std::string_view event, uint64_t id);
  // A new document in the web view: the old page's handlers, and what it had not taken yet,
  // are gone with it.
  void forget_listeners(std::string_view label);
  // The page in the web view asks for the next events, about `max_bytes` of payload (at least
  // one event). Answered at once when some are waiting for it, else as soon as some come. A
  // page's pulls are answered in the order they came, each with the events after the ones the
  // previous pull took: another script of the page may post a pull of its own, and neither
  // pull is left without its answer.
  void pull(std::string_view label, size_t max_bytes, PullAnswer answer);

  // The loop has ended: drop everything from now on and release waiting emitters.
  void close();

 private:
  struct Outgoing {
    uint64_t seq = 0;
    QueuedEvent event;
    size_t cost = 0;
    uint64_t epoch = 0;
  };
  struct WaitingPull {
    PullAnswer answer;
    size_t max_bytes = 0;
  };
  struct Target {
    std::string label;
    uint64_t next = 0;                // the first event it has not looked at
    std::deque<WaitingPull> waiting;  // oldest first
  };

  PageEventSink(std::function<bool()> on_main_thread, PostToMain post);
  bool anyone_listens(std::string_view label, std::string_view event) const;
  os::Result<void> push(std::string label, std::string_view event, std::string payload);
  void schedule();
  void take_queued();
  // The event's name for this target, or nothing when the target does not take it.
  std::optional<std::string_view> name_for(const Target& target, const QueuedEvent& event) const;
  // Answers the target's pull with what waits for it; false when nothing does.
  bool answer(Target& target, size_t max_bytes, const PullAnswer& reply);
  void answer_waiting();
  // Takes every waiting pull off the target, to be answered as dropped.
  static void take_waiting(Target& target, std::vector<PullAnswer>& dropped);
  // Drops the events at the front that no target will take any more.
  void trim();
  Target* find(std::string_view label);

  const std::function<bool()> on_main_thread_;
  const PostToMain post_;
  std::unique_ptr<EmitQueue> queue_;
  // Handler ids per web view label and event name; read from any thread.
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>>
      listeners_;
  // Main thread only.
  std::deque<Outgoing> outbox_;
  uint64_t next_seq_ = 0;
  std::vector<Target> targets_;
};

}  // namespace shell
