/*
 * Carries events from emitters on any thread to pages that pull them on the main thread. push
 * files an event into the bounded EmitQueue, whose callback posts take_queued to the loop;
 * take_queued numbers the events into the outbox, answers waiting pulls and trims. Each Target
 * keeps a cursor into that numbering and a deque of pulls, answered by answer with a text from
 * events_batch_text. trim returns an event's cost to the queue once no view that is still due it
 * listens. Only the listener map is shared with other threads, under its mutex.
 */
#include "shell/event_sink.h"

#include <utility>

#include "os/utf8.h"
#include "shell/json_text.h"

namespace shell {
namespace {

// A JSON string without escapes: its value is the text between the quotes. `ascii` says
// whether that value is all ASCII (as every output event's Base64 is), whose UTF-16 length is
// its size, so that the payload is read once.
bool is_plain_json_string(std::string_view payload, bool& ascii) {
  ascii = false;
  // Both quotes are needed: a lone `"` is one byte and is rejected, while `""` passes as the empty
  // value.
  if (payload.size() < 2 || payload.front() != '"' || payload.back() != '"') return false;
  unsigned char seen = 0;
  for (size_t i = 1; i + 1 < payload.size(); ++i) {
    const auto c = static_cast<unsigned char>(payload[i]);
    // A raw control byte, a quote or a backslash means the text is not one plain JSON string, so
    // the payload is sent as JSON.
    if (c < 0x20 || c == '"' || c == '\\') return false;
    seen |= c;
  }
  // OR-ing every byte sets the high bit if any byte is 0x80 or above: for `aé` (61 C3 A9) seen is
  // EB, so ascii is false.
  ascii = seen < 0x80;
  return true;
}

}  // namespace

// Writes the header while keeping views of the texts, then copies both into one string reserved to
// their total size; an empty list yields `[]` and a newline.
std::string events_batch_text(const std::vector<OutgoingEvent>& events) {
  std::string header = "[";
  std::vector<std::string_view> texts;
  size_t size = 0;
  for (const OutgoingEvent& event : events) {
    // A name that utf16_length rejects drops the whole event.
    if (!os::utf8::utf16_length(event.name)) continue;
    std::string_view text = event.payload;
    bool ascii = false;
    const bool plain = is_plain_json_string(text, ascii);
    // A plain string payload goes without its quotes: `"QUJD"` becomes QUJD.
    if (plain) text = text.substr(1, text.size() - 2);
    const std::optional<size_t> length =
        plain && ascii ? std::optional<size_t>(text.size()) : os::utf8::utf16_length(text);
    if (!length) continue;
    if (!texts.empty()) header += ',';
    header += '[';
    append_json_string(header, event.name);
    header += ',';
    // The length is in UTF-16 units, for the page to slice its string by: `{"a":"é"}` is 10 bytes
    // but 9 units.
    header += std::to_string(*length);
    header += plain ? ",1]" : ",0]";
    texts.push_back(text);
    size += text.size();
  }
  header += "]\n";
  std::string out;
  out.reserve(header.size() + size);
  out += header;
  for (std::string_view text : texts) out += text;
  return out;
}

// The sink must be owned by a shared_ptr for weak_from_this in schedule; the queue's callback
// holds only a weak pointer, so the queue the sink owns does not keep it alive.
std::shared_ptr<PageEventSink> PageEventSink::create(std::function<bool()> on_main_thread,
                                                     PostToMain post) {
  std::shared_ptr<PageEventSink> sink(
      new PageEventSink(std::move(on_main_thread), std::move(post)));
  std::weak_ptr<PageEventSink> weak = sink;
  sink->queue_ = std::make_unique<EmitQueue>(kEmitHighWatermark, kEmitLowWatermark, [weak] {
    if (auto strong = weak.lock()) strong->schedule();
  });
  return sink;
}

PageEventSink::PageEventSink(std::function<bool()> on_main_thread, PostToMain post)
    : on_main_thread_(std::move(on_main_thread)), post_(std::move(post)) {}

bool PageEventSink::anyone_listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [view, events] : listeners_) {
    if (!label.empty() && view != label) continue;
    if (auto it = events.find(event); it != events.end() && !it->second.empty()) return true;
  }
  return false;
}

os::Result<void> PageEventSink::emit(std::string_view event, std::string payload_json) {
  return push({}, event, std::move(payload_json));
}

os::Result<void> PageEventSink::emit_to(std::string_view label, std::string_view event,
                                        std::string payload) {
  // An empty label would be read by push as a broadcast.
  if (label.empty()) return os::error("no target window named");
  return push(std::string(label), event, std::move(payload));
}

os::Result<void> PageEventSink::push(std::string label, std::string_view event,
                                     std::string payload) {
  if (queue_->closed()) return os::error("the application has ended; the event was dropped");
  // An event nobody listens to has reached every listener already.
  if (!anyone_listens(label, event)) return {};
  // A targeted event travels with its target's label in front of the name ("label\0name").
  std::string name = label.empty() ? std::string(event) : label + '\0' + std::string(event);
  // The queue is told whether the caller is off the main thread; a refused push reports the event
  // as dropped.
  if (!queue_->push({std::move(name), std::move(payload)}, !on_main_thread_())) {
    return os::error("the application has ended; the event was dropped");
  }
  return {};
}

void PageEventSink::schedule() {
  // Always through the loop, also on the main thread: emit never runs page work inside the
  // caller, and what arrives meanwhile is taken in the same run.
  std::weak_ptr<PageEventSink> weak = weak_from_this();
  if (!post_([weak] {
        if (auto sink = weak.lock()) sink->take_queued();
      })) {
    // The loop is gone: nothing will be delivered, so nobody may wait for it.
    queue_->close();
  }
}

void PageEventSink::take_queued() {
  TakenEvents taken = queue_->take();
  if (taken.events.empty()) return;
  for (QueuedEvent& event : taken.events) {
    const size_t cost = event_cost(event);
    outbox_.push_back({next_seq_++, std::move(event), cost, taken.epoch});
  }
  answer_waiting();
  trim();
}

std::optional<std::string_view> PageEventSink::name_for(const Target& target,
                                                        const QueuedEvent& event) const {
  std::string_view name = event.name;
  // A targeted name `main\0tick` gives `tick` for view main and nothing for any other view.
  if (size_t nul = name.find('\0'); nul != std::string_view::npos) {
    if (name.substr(0, nul) != target.label) return std::nullopt;
    name.remove_prefix(nul + 1);
  }
  std::lock_guard lock(listeners_mutex_);
  auto view = listeners_.find(target.label);
  if (view == listeners_.end()) return std::nullopt;
  auto handlers = view->second.find(name);
  if (handlers == view->second.end() || handlers->second.empty()) return std::nullopt;
  return name;
}

bool PageEventSink::answer(Target& target, size_t max_bytes, const PullAnswer& reply) {
  if (outbox_.empty() || target.next >= next_seq_) return false;
  const uint64_t first = outbox_.front().seq;
  // A cursor below the front's seq means the events before it were trimmed, so reading starts at
  // the front.
  size_t at = target.next > first ? static_cast<size_t>(target.next - first) : 0;
  std::vector<OutgoingEvent> events;
  size_t bytes = 0;
  // At least one event is taken, then more until max_bytes is reached: with 100 asked and three
  // 60-byte payloads, two go out.
  for (; at < outbox_.size() && (events.empty() || bytes < max_bytes); ++at) {
    const Outgoing& out = outbox_[at];
    // The cursor also moves past events this view does not take, even when the pull ends up
    // unanswered.
    target.next = out.seq + 1;
    std::optional<std::string_view> name = name_for(target, out.event);
    if (!name) continue;
    events.push_back({*name, out.event.payload});
    bytes += out.event.payload.size();
  }
  if (events.empty()) return false;
  // Names and payloads are views into the outbox, so the text is built before any trim can drop
  // those entries.
  std::string text = events_batch_text(events);
  reply(std::move(text));
  return true;
}

void PageEventSink::answer_waiting() {
  for (Target& target : targets_) {
    while (!target.waiting.empty()) {
      WaitingPull pull = std::move(target.waiting.front());
      target.waiting.pop_front();
      if (!answer(target, pull.max_bytes, pull.answer)) {
        target.waiting.push_front(std::move(pull));
        break;
      }
    }
  }
}

void PageEventSink::take_waiting(Target& target, std::vector<PullAnswer>& dropped) {
  for (WaitingPull& pull : target.waiting) dropped.push_back(std::move(pull.answer));
  target.waiting.clear();
}

void PageEventSink::trim() {
  while (!outbox_.empty()) {
    const Outgoing& front = outbox_.front();
    for (const Target& target : targets_) {
      // The front stays while some view that has not passed it would still take it; trimming stops
      // there, so later untaken events wait behind it.
      if (target.next <= front.seq && name_for(target, front.event)) return;
    }
    queue_->release(front.cost, front.epoch);
    outbox_.pop_front();
  }
}

PageEventSink::Target* PageEventSink::find(std::string_view label) {
  for (Target& target : targets_) {
    if (target.label == label) return &target;
  }
  return nullptr;
}

void PageEventSink::pull(std::string_view label, size_t max_bytes, PullAnswer reply) {
  Target* target = find(label);
  if (target == nullptr || queue_->closed()) {
    reply({});
    return;
  }
  // What has come meanwhile is taken first, and goes to the pulls that came before this one.
  take_queued();
  // Answering at once only when no earlier pull waits keeps a later pull from overtaking one that
  // came first.
  if (target->waiting.empty() && answer(*target, max_bytes, reply)) {
    trim();
    return;
  }
  target->waiting.push_back({std::move(reply), max_bytes});
  trim();
}

void PageEventSink::add_view(const std::string& label) {
  if (find(label) != nullptr) return;
  // A new view starts at next_seq_ and sees only events numbered after it was added; adding a
  // label twice changes nothing.
  targets_.push_back({label, next_seq_, {}});
}

void PageEventSink::remove_view(const std::string& label) {
  std::vector<PullAnswer> dropped;
  for (auto it = targets_.begin(); it != targets_.end(); ++it) {
    if (it->label != label) continue;
    take_waiting(*it, dropped);
    targets_.erase(it);
    break;
  }
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(label);
  }
  // A page that is gone takes nothing more, so no emitter waits for it.
  if (targets_.empty()) queue_->discard();
  trim();
  for (const PullAnswer& reply : dropped) reply({});
}

void PageEventSink::listen(std::string_view label, std::string_view event, uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto view = listeners_.try_emplace(std::string(label)).first;
  view->second[std::string(event)].insert(id);
}

void PageEventSink::unlisten(std::string_view label, std::string_view event, uint64_t id) {
  {
    std::lock_guard lock(listeners_mutex_);
    auto view = listeners_.find(label);
    if (view == listeners_.end()) return;
    auto handlers = view->second.find(event);
    if (handlers == view->second.end()) return;
    handlers->second.erase(id);
    if (!handlers->second.empty()) return;
    view->second.erase(handlers);
  }
  // Nobody on this page listens to the event any more: its events there must not hold an
  // emitter back.
  trim();
}

void PageEventSink::forget_listeners(std::string_view label) {
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto view = listeners_.find(label); view != listeners_.end()) listeners_.erase(view);
  }
  std::vector<PullAnswer> dropped;
  if (Target* target = find(label)) {
    // The cursor jumps past every event already in the outbox, so the new document gets none of
    // them.
    target->next = next_seq_;
    take_waiting(*target, dropped);
  }
  trim();
  for (const PullAnswer& reply : dropped) reply({});
}

void PageEventSink::close() {
  // Closed first, so later pushes return the dropped error instead of queuing.
  queue_->close();
  outbox_.clear();
  std::vector<PullAnswer> dropped;
  for (Target& target : targets_) take_waiting(target, dropped);
  for (const PullAnswer& reply : dropped) reply({});
}

}  // namespace shell
