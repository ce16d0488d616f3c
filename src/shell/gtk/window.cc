// The window builder on GTK: a GtkWindow holding one WebKitWebView on the asset scheme, with
// the navigation handler, the page API script and the page-call channel.

#include <cmath>
#include <string>

#include "shell/browser_args.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/page_key.h"
#include "shell/origins.h"
#include "shell/page_key.h"
#include "shell/startup_trace.h"

namespace shell {
namespace {

using gtk::WindowRecord;

// The engine's own inspector server; set only when the window asks for a debugging port.
constexpr char kInspectorVariable[] = "WEBKIT_INSPECTOR_HTTP_SERVER";

WebKitWebContext* web_context_for(App::Impl& app, std::optional<uint16_t> debug_port) {
  if (app.web_context != nullptr) return app.web_context;
  // Read by the engine when its context starts; an inherited value must not turn it on.
  if (debug_port) {
    const std::string address = "127.0.0.1:" + std::to_string(*debug_port);
    g_setenv(kInspectorVariable, address.c_str(), TRUE);
  } else {
    g_unsetenv(kInspectorVariable);
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  }
  const std::string profile = profile_name(app.context.config);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), profile.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(data_dir, "cache", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(cache_dir);
  g_free(data_dir);
  app.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), gtk::serve_asset_request,
                                         &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(app.web_context), scheme.c_str());
  return app.web_context;
}

// Every navigation, new-window requests included, goes to the handler. New windows are never
// opened: the page has one window.
bool navigation_allowed(const WindowRecord& record, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return false;
  auto url = parse_url(uri);
  if (!url) return false;
  return !record.navigation || record.navigation(*url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& record = *static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool allowed = navigation_allowed(record, action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !allowed) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// window.open() comes here without a policy decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  navigation_allowed(*static_cast<WindowRecord*>(data), action);
  return nullptr;
}

// The engine's own dialogs for alert(), confirm() and prompt() are modal: while one is open the
// page runs nothing, so no output is drawn and no key arrives. Every dialog is refused at once
// instead: alert() returns, confirm() gives false, prompt() gives null, and a page that asks
// before it is left is let go, as browsers do with dialogs they do not show. The engine answers
// the page with the dialog's values when it drops the dialog after this handler; closing it here
// as well would have it drop a dialog it no longer holds.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;
}

// window.print() would open the engine's print dialog, modal like the script dialogs above: the
// page would stop until it was dismissed. Printing is refused: the handler claims the request
// and prints nothing, and print() returns at once.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

// The one permission a page of ours is given: reading the clipboard (a right-click pastes), and
// only while the web view shows a document the shell serves. The engine's request names no
// origin or frame; the documents of our scheme allow no frame of another origin. Every other
// request is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && gtk::shows_local_document(view)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The page is gone with its web process, and the engine would show nothing in its place: the
// window is hidden and the loop ends as on a close, with the engine's own status.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const char* what = "its web process was ended";
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) what = "its web process crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    what = "its web process exceeded its memory limit";
  }
  App::Impl& app = *record->app;
  app.engine_process_ended(record->label, what);
  for (auto& window : app.windows) gtk_widget_hide(GTK_WIDGET(window->window));
  g_main_loop_quit(app.loop);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  constexpr const char* kTraceNames[] = {"load-started", "load-redirected", "load-committed",
                                         "load-finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) trace_mark(kTraceNames[event]);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* record = static_cast<WindowRecord*>(data);
  record->app->sink->forget_listeners(record->label);
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer) {
  trace_mark("window-mapped");
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->app->window_destroyed(record);
}

WebKitUserContentManager* content_manager_for(const App::Impl& app, const std::string& label,
                                              const std::string& page_key) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* key_script = gtk::page_key_script(page_key);
  webkit_user_content_manager_add_script(manager, key_script);
  webkit_user_script_unref(key_script);
  for (const std::string& source : document_start_scripts(app.context, label)) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "shell", nullptr);
  return manager;
}

GdkPixbuf* pixbuf_from(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

int pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

}  // namespace

namespace gtk {
// Used by the builder: the application's default window icon.
void set_default_icon(const Image& image) {
  if (GdkPixbuf* pixbuf = pixbuf_from(image)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}
}  // namespace gtk

os::Result<Window> WindowBuilder::build() {
  App::Impl& app = app_.impl();
  if (auto label = check_new_window_label(config_.label, app.find_window(config_.label) != nullptr);
      !label) {
    return std::move(label).take_error();
  }
  const std::optional<uint16_t> debug_port =
      config_.browser_args ? remote_debugging_port(*config_.browser_args) : std::nullopt;
  WebKitWebContext* context = web_context_for(app, debug_port);
  trace_mark("web-context");

  auto record = std::make_unique<WindowRecord>();
  record->app = &app;
  record->label = config_.label;
  record->navigation = config_.navigation;

  const std::string page_key = new_page_key();
  WebKitUserContentManager* manager = content_manager_for(app, config_.label, page_key);
  g_signal_connect(manager, "script-message-with-reply-received::shell",
                   G_CALLBACK(gtk::on_script_message), record.get());
  WebKitSettings* settings = webkit_settings_new();
  if (debug_port) webkit_settings_set_enable_developer_extras(settings, TRUE);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  if (view == nullptr) return os::error("the web view could not be created");
  record->view = view;
  trace_mark("web-view");
  gtk::attach_page_key(view, page_key);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), record.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), record.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record.get());
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   record.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(window);
  gtk_window_set_title(record->window, config_.title.c_str());
  if (config_.inner_size) {
    gtk_window_set_default_size(record->window, pixels(config_.inner_size->width),
                                pixels(config_.inner_size->height));
  }
  if (config_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = pixels(config_.min_inner_size->width);
    hints.min_height = pixels(config_.min_inner_size->height);
    gtk_window_set_geometry_hints(record->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), record.get());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), nullptr);

  std::string page = config_.page;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  const std::string uri = std::string(kAssetScheme) + "://localhost/" + page;

  app.sink->add_view(record->label);
  app.windows.push_back(std::move(record));
  webkit_web_view_load_uri(view, uri.c_str());
  trace_mark("load-uri");
  gtk_widget_show_all(window);
  trace_mark("window-shown");
  return Window{config_.label};
}

}  // namespace shell
