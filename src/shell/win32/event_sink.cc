// Event delivery on the main thread: a bounded queue fed by any thread, drained by a task on
// the message loop into one web message per web view and batch. The page acknowledges a batch
// once its listeners have finished with its events (their promises settled), and only then is
// the batch's cost released: that holds a flooding emitter back to the page's own pace.

#include <string>
#include <utility>

#include "shell/web_messages.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

std::shared_ptr<Win32EventSink> Win32EventSink::create(DWORD main_thread, PostToMain post) {
  std::shared_ptr<Win32EventSink> sink(new Win32EventSink(main_thread, std::move(post)));
  std::weak_ptr<Win32EventSink> weak = sink;
  sink->queue_ = std::make_unique<EmitQueue>(kEmitHighWatermark, kEmitLowWatermark, [weak] {
    if (auto strong = weak.lock()) strong->schedule();
  });
  return sink;
}

Win32EventSink::Win32EventSink(DWORD main_thread, PostToMain post)
    : main_thread_(main_thread), post_(std::move(post)) {}

bool Win32EventSink::anyone_listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [view, events] : listeners_) {
    if (!label.empty() && view != label) continue;
    if (auto it = events.find(event); it != events.end() && !it->second.empty()) return true;
  }
  return false;
}

os::Result<void> Win32EventSink::emit(std::string_view event, std::string payload_json) {
  return push({}, event, std::move(payload_json));
}

os::Result<void> Win32EventSink::emit_to(std::string_view label, std::string_view event,
                                         std::string payload) {
  if (label.empty()) return os::error("no target window named");
  return push(std::string(label), event, std::move(payload));
}

os::Result<void> Win32EventSink::push(std::string label, std::string_view event,
                                      std::string payload) {
  if (queue_->closed()) return os::error("the application has ended; the event was dropped");
  // An event nobody listens to has reached every listener already.
  if (!anyone_listens(label, event)) return {};
  // A targeted event travels with its target's label in front of the name ("label\0name").
  std::string name = label.empty() ? std::string(event) : label + '\0' + std::string(event);
  const bool may_wait = GetCurrentThreadId() != main_thread_;
  if (!queue_->push({std::move(name), std::move(payload)}, may_wait)) {
    return os::error("the application has ended; the event was dropped");
  }
  return {};
}

void Win32EventSink::schedule() {
  // Always through the loop, also on the main thread: emit never runs page work inside the
  // caller, and what arrives meanwhile goes in the same batch.
  std::weak_ptr<Win32EventSink> weak = weak_from_this();
  if (!post_([weak] {
        if (auto sink = weak.lock()) sink->deliver();
      })) {
    // The loop is gone: nothing will be delivered, so nobody may wait for it.
    queue_->close();
  }
}

void Win32EventSink::deliver() {
  TakenEvents taken = queue_->take();
  if (taken.events.empty() && taken.cost == 0) return;
  const uint64_t batch = next_batch_++;
  Outstanding outstanding{taken.cost, taken.epoch, {}};
  for (const Target& target : targets_) {
    std::vector<webview2::OutgoingEvent> events;
    {
      std::lock_guard lock(listeners_mutex_);
      auto view = listeners_.find(target.label);
      if (view == listeners_.end()) continue;
      for (const QueuedEvent& event : taken.events) {
        std::string_view name = event.name;
        if (size_t nul = name.find('\0'); nul != std::string_view::npos) {
          if (name.substr(0, nul) != target.label) continue;
          name.remove_prefix(nul + 1);
        }
        auto handlers = view->second.find(name);
        if (handlers == view->second.end() || handlers->second.empty()) continue;
        events.push_back({name, event.payload});
      }
    }
    if (events.empty()) continue;
    std::optional<std::string> message = webview2::events_message(batch, events);
    if (!message) continue;
    if (SUCCEEDED(target.view->PostWebMessageAsJson(wide(*message).c_str()))) {
      outstanding.waiting.insert(target.label);
    }
  }
  if (outstanding.waiting.empty()) {
    queue_->release(outstanding.cost, outstanding.epoch);
  } else {
    outstanding_.emplace(batch, std::move(outstanding));
  }
}

void Win32EventSink::acknowledged(std::string_view label, uint64_t batch) {
  auto it = outstanding_.find(batch);
  if (it == outstanding_.end()) return;  // not ours, or of a page that is gone
  auto waiting = it->second.waiting.find(label);
  if (waiting == it->second.waiting.end()) return;
  it->second.waiting.erase(waiting);
  if (!it->second.waiting.empty()) return;
  queue_->release(it->second.cost, it->second.epoch);
  outstanding_.erase(it);
}

void Win32EventSink::forget_outstanding() {
  // Their pages will never acknowledge them; their cost is forgotten with them.
  outstanding_.clear();
  queue_->forget_in_flight();
}

void Win32EventSink::add_view(const std::string& label, ComPtr<ICoreWebView2> view) {
  targets_.push_back({label, std::move(view)});
}

void Win32EventSink::remove_view(const std::string& label) {
  for (auto it = targets_.begin(); it != targets_.end(); ++it) {
    if (it->label != label) continue;
    targets_.erase(it);
    break;
  }
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(label);
  }
  // A page that is gone acknowledges nothing more, and what waits for it is dropped, so no
  // emitter waits for it.
  forget_outstanding();
  if (targets_.empty()) queue_->discard();
}

void Win32EventSink::listen(std::string_view label, std::string_view event, uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto view = listeners_.try_emplace(std::string(label)).first;
  view->second[std::string(event)].insert(id);
}

void Win32EventSink::unlisten(std::string_view label, std::string_view event, uint64_t id) {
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
  // Nobody on this page listens to the event any more: an emitter must not wait for promises
  // of its old handlers.
  forget_outstanding();
}

void Win32EventSink::forget_listeners(std::string_view label) {
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto view = listeners_.find(label); view != listeners_.end()) listeners_.erase(view);
  }
  // The old document's acknowledgements will never come.
  forget_outstanding();
}

void Win32EventSink::close() {
  queue_->close();
  outstanding_.clear();
}

}  // namespace shell::win32
