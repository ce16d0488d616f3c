#pragma once
// The GTK backend's own records: the application behind shell::App, its windows and the event
// sink that delivers emitted events on the GTK main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/builder.h"
#include "shell/emit_queue.h"
#include "shell/event_sink.h"
#include "shell/services.h"
#include "shell/window.h"

namespace shell::gtk {

// Delivers events to the listening web views on the main loop. Emitting threads other than
// the loop's wait while more than the high watermark of bytes is unacknowledged by the pages,
// until it falls to the low watermark; once the loop has ended or no web view listens, events
// are dropped and nobody waits.
class GtkEventSink final : public EventSink, public std::enable_shared_from_this<GtkEventSink> {
 public:
  static std::shared_ptr<GtkEventSink> create(std::thread::id loop_thread);

  os::Result<void> emit(std::string_view event, std::string payload_json) override;
  os::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload);

  // Main thread: the web views that events go to, and their pages' handlers.
  void add_view(const std::string& label, WebKitWebView* view);
  void remove_view(const std::string& label);
  void listen(std::string_view label, std::string_view event, uint64_t id);
  void unlisten(std::string_view label, std::string_view event, uint64_t id);
  // A new document in the web view: the old page's handlers are gone with it.
  void forget_listeners(std::string_view label);

  // The loop has ended: drop everything from now on and release waiting emitters.
  void close();

 private:
  struct Target {
    std::string label;
    WebKitWebView* view = nullptr;
    GCancellable* cancel = nullptr;
  };
  struct Batch;

  explicit GtkEventSink(std::thread::id loop_thread);
  bool anyone_listens(std::string_view label, std::string_view event) const;
  os::Result<void> push(std::string label, std::string_view event, std::string payload);
  void schedule();
  void deliver();
  static void delivered(GObject* source, GAsyncResult* result, gpointer data);

  const std::thread::id loop_thread_;
  std::unique_ptr<EmitQueue> queue_;
  // Handler ids per web view label and event name; read from any thread.
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>>
      listeners_;
  std::vector<Target> targets_;  // main thread only
};

struct WindowRecord;

}  // namespace shell::gtk

namespace shell {

struct App::Impl final : AppCore, ShellBackend {
  std::shared_ptr<gtk::GtkEventSink> sink;
  GMainLoop* loop = nullptr;
  // Created with the first window, after the inspector server's variable has been set.
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<gtk::WindowRecord>> windows;

  gtk::WindowRecord* find_window(std::string_view label);
  void window_destroyed(gtk::WindowRecord* record);

  // ShellBackend
  void listen(std::string_view webview, std::string_view event, uint64_t id) override;
  void unlisten(std::string_view webview, std::string_view event, uint64_t id) override;
  os::Result<void> emit_to(std::string_view target, std::string_view event,
                           std::string payload_json) override;
  std::optional<WindowInfo> window_info(std::string_view label) override;
  os::Result<void> set_title(std::string_view label, std::string title) override;
  os::Result<void> close(std::string_view label) override;
};

namespace gtk {

struct WindowRecord {
  App::Impl* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationHandler navigation;
};

// The asset scheme's request handler (registered on the web context; data is the App::Impl).
void serve_asset_request(WebKitURISchemeRequest* request, gpointer data);

// The page calls of one window's web view.
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data);

}  // namespace gtk
}  // namespace shell
