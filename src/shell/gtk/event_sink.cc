// Event delivery on the GTK main loop: a bounded queue fed by any thread, drained by an idle
// source into one script call per web view and batch. A call's result settles when the page's
// listeners have finished with its events (their promises settled), and only then is the
// batch's cost released: that is the page's acknowledgement, which holds a flooding emitter
// back to the page's own pace.

#include <string>
#include <utility>

#include "shell/gtk/internal.h"
#include "shell/json_text.h"

namespace shell::gtk {

// One drained batch: its cost is released when every web view it went to has run it.
struct GtkEventSink::Batch {
  std::shared_ptr<GtkEventSink> sink;
  size_t cost = 0;
  uint64_t epoch = 0;
  int pending = 0;
};

namespace {

constexpr char kDeliverPrefix[] = "return window.__desktopShell.__deliver({";
constexpr char kDeliverSuffix[] = "});";

}  // namespace

std::shared_ptr<GtkEventSink> GtkEventSink::create(std::thread::id loop_thread) {
  std::shared_ptr<GtkEventSink> sink(new GtkEventSink(loop_thread));
  std::weak_ptr<GtkEventSink> weak = sink;
  sink->queue_ = std::make_unique<EmitQueue>(kEmitHighWatermark, kEmitLowWatermark, [weak] {
    if (auto strong = weak.lock()) strong->schedule();
  });
  return sink;
}

GtkEventSink::GtkEventSink(std::thread::id loop_thread) : loop_thread_(loop_thread) {}

bool GtkEventSink::anyone_listens(std::string_view label, std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [view, events] : listeners_) {
    if (!label.empty() && view != label) continue;
    if (auto it = events.find(event); it != events.end() && !it->second.empty()) return true;
  }
  return false;
}

os::Result<void> GtkEventSink::emit(std::string_view event, std::string payload_json) {
  return push({}, event, std::move(payload_json));
}

os::Result<void> GtkEventSink::emit_to(std::string_view label, std::string_view event,
                                       std::string payload) {
  if (label.empty()) return os::error("no target window named");
  return push(std::string(label), event, std::move(payload));
}

os::Result<void> GtkEventSink::push(std::string label, std::string_view event,
                                    std::string payload) {
  if (queue_->closed()) return os::error("the application has ended; the event was dropped");
  // An event nobody listens to has reached every listener already.
  if (!anyone_listens(label, event)) return {};
  // A targeted event travels with its target's label in front of the name ("label\0name").
  std::string name = label.empty() ? std::string(event) : label + '\0' + std::string(event);
  const bool may_wait = std::this_thread::get_id() != loop_thread_;
  if (!queue_->push({std::move(name), std::move(payload)}, may_wait)) {
    return os::error("the application has ended; the event was dropped");
  }
  return {};
}

void GtkEventSink::schedule() {
  // Always through an idle source, also on the loop's own thread: emit never runs page code
  // inside the caller. Below the toolkit's input and drawing, so that a flood of output never
  // holds up a key on its way to the page, and what arrives meanwhile goes in the same batch.
  auto* keep = new std::shared_ptr<GtkEventSink>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<GtkEventSink>*>(data))->deliver();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<GtkEventSink>*>(data); });
}

void GtkEventSink::deliver() {
  TakenEvents taken = queue_->take();
  if (taken.events.empty() && taken.cost == 0) return;
  const std::vector<QueuedEvent>& events = taken.events;
  auto* batch = new Batch{shared_from_this(), taken.cost, taken.epoch, 1};
  for (const Target& target : targets_) {
    // The events travel in the call's own text rather than as its arguments: the engine turns
    // arguments into script values in this process first, and keeps what it made of them.
    std::string body = kDeliverPrefix;
    size_t count = 0;
    {
      std::lock_guard lock(listeners_mutex_);
      auto view = listeners_.find(target.label);
      if (view == listeners_.end()) continue;
      for (const QueuedEvent& event : events) {
        std::string_view name = event.name;
        if (size_t nul = name.find('\0'); nul != std::string_view::npos) {
          if (name.substr(0, nul) != target.label) continue;
          name.remove_prefix(nul + 1);
        }
        auto handlers = view->second.find(name);
        if (handlers == view->second.end() || handlers->second.empty()) continue;
        // A payload that is not UTF-8 cannot be JSON either.
        if (!g_utf8_validate(event.payload.data(), static_cast<gssize>(event.payload.size()),
                             nullptr)) {
          continue;
        }
        if (count > 0) body += ',';
        body += '"';
        body += std::to_string(count++);
        body += "\":{\"name\":";
        append_json_string(body, name);
        body += ",\"payload\":";
        append_json_string(body, event.payload);
        body += '}';
      }
    }
    if (count == 0) continue;
    body += kDeliverSuffix;
    ++batch->pending;
    webkit_web_view_call_async_javascript_function(
        target.view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        target.cancel, &GtkEventSink::delivered, batch);
  }
  // The reference held while sending.
  delivered(nullptr, nullptr, batch);
}

void GtkEventSink::delivered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* batch = static_cast<Batch*>(data);
  if (source != nullptr) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  }
  if (--batch->pending > 0) return;
  batch->sink->queue_->release(batch->cost, batch->epoch);
  delete batch;
}

void GtkEventSink::add_view(const std::string& label, WebKitWebView* view) {
  targets_.push_back({label, view, g_cancellable_new()});
}

void GtkEventSink::remove_view(const std::string& label) {
  for (auto it = targets_.begin(); it != targets_.end(); ++it) {
    if (it->label != label) continue;
    g_cancellable_cancel(it->cancel);
    g_object_unref(it->cancel);
    targets_.erase(it);
    break;
  }
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(label);
  }
  // A page that is gone acknowledges nothing more, and what waits for it is dropped, so no
  // emitter waits for it.
  queue_->forget_in_flight();
  if (targets_.empty()) queue_->discard();
}

void GtkEventSink::listen(std::string_view label, std::string_view event, uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto view = listeners_.try_emplace(std::string(label)).first;
  view->second[std::string(event)].insert(id);
}

void GtkEventSink::unlisten(std::string_view label, std::string_view event, uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto view = listeners_.find(label);
  if (view == listeners_.end()) return;
  auto handlers = view->second.find(event);
  if (handlers == view->second.end()) return;
  handlers->second.erase(id);
  if (!handlers->second.empty()) return;
  view->second.erase(handlers);
  // Nobody on this page listens to the event any more: an emitter must not wait for promises
  // of its old handlers.
  queue_->forget_in_flight();
}

void GtkEventSink::forget_listeners(std::string_view label) {
  {
    std::lock_guard lock(listeners_mutex_);
    if (auto view = listeners_.find(label); view != listeners_.end()) listeners_.erase(view);
  }
  // The old document's promises will never settle.
  queue_->forget_in_flight();
}

void GtkEventSink::close() {
  queue_->close();
  for (Target& target : targets_) g_cancellable_cancel(target.cancel);
}

}  // namespace shell::gtk
