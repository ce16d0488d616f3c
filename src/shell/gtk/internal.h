#pragma once
// The GTK backend's own records: the application behind shell::App, its windows and the event
// sink that delivers emitted events on the GTK main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/builder.h"
#include "shell/event_sink.h"
#include "shell/services.h"
#include "shell/window.h"

namespace shell::gtk {

// The event sink of the application, its work posted to the GTK main loop; created on the
// loop's thread.
std::shared_ptr<PageEventSink> make_event_sink();

struct WindowRecord;

}  // namespace shell::gtk

namespace shell {

struct App::Impl final : AppCore, ShellBackend {
  std::shared_ptr<PageEventSink> sink;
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

// Whether the web view's top-level document is one the shell serves (of the asset scheme).
bool shows_local_document(WebKitWebView* view);

// The asset scheme's request handler (registered on the web context; data is the App::Impl).
void serve_asset_request(WebKitURISchemeRequest* request, gpointer data);

// A page's pull of its window's events: the size it asks for, when the message is one.
std::optional<size_t> event_pull_size(JSCValue* message);
// Answers the pull once events are there for the page, or refuses it when the message does not
// come from the page the shell serves.
void serve_event_pull(WindowRecord& record, JSCValue* message, size_t max_bytes,
                      WebKitScriptMessageReply* reply, bool local_content);

// The page calls of one window's web view.
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data);

}  // namespace gtk
}  // namespace shell
