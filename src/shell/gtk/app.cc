// The application on GTK: toolkit start, the run loop and its events, the shell's own window
// services, and the end of the process.

#include <cstdio>
#include <utility>

#include "shell/gtk/internal.h"
#include "shell/rejections.h"
#include "shell/startup_trace.h"

namespace shell {

namespace gtk {
void set_default_icon(const Image& image);
}  // namespace gtk

// ---- the builder

os::Result<App> Builder::build(AppContext context) && {
  // The loop runs on the thread that builds the application, which must be free to own it.
  if (!g_main_context_acquire(g_main_context_default())) {
    return os::error("the main loop belongs to another thread");
  }
  GError* error = nullptr;
  // With no argument vector no command-line options are read; on failure GError may stay null,
  // hence the fixed text, and the message is copied before the error is freed.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "the display could not be opened";
    if (error != nullptr) g_error_free(error);
    return os::error("cannot start GTK: " + text);
  }
  trace_mark("gtk-init");
  auto impl = std::make_unique<App::Impl>();
  hand_over(*impl, std::move(context));
  // make_event_sink takes the calling thread as the loop's thread, so it must run here, on the
  // thread that acquired the main context.
  impl->sink = gtk::make_event_sink();
  impl->handle = std::make_unique<AppHandle>(impl->sink, impl->store);
  // A loop on the default context, not running until run.
  impl->loop = g_main_loop_new(nullptr, FALSE);
  if (impl->context.default_window_icon) gtk::set_default_icon(*impl->context.default_window_icon);
  return App(std::move(impl));
}

// ---- the application

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// A copy of the AppHandle built in build, which shares the sink and the store.
AppHandle App::handle() const {
  return *impl_->handle;
}
const AppContext& App::context() const {
  return impl_->context;
}

void App::run(RunEventCallback on_event) {
  Impl& app = *impl_;
  app.on_event = std::move(on_event);

  // The loop's first pass: the setup hook, then the ready event.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<App*>(data);
        Impl& impl = self->impl();
        trace_mark("loop-first-pass");
        // A failed first pass quits the loop at once, and run continues past g_main_loop_run to
        // the setup_error check.
        if (!impl.first_pass(*self)) g_main_loop_quit(impl.loop);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  g_main_loop_run(app.loop);

  if (app.setup_error) {
    std::fprintf(stderr, "%s\n", setup_failure_text(*app.setup_error).c_str());
    end_process(kStartupFailureExitStatus);
  }
  // The exit event: the shell's own services first (nothing more is delivered to pages, and
  // emitters waiting for the loop are let go), then the program.
  app.sink->close();
  app.deliver_exit();
  // Each record's handlers are disconnected before its window is destroyed, so none of them runs
  // while windows is being iterated.
  for (auto& record : app.windows) {
    g_signal_handlers_disconnect_by_data(record->view, record.get());
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  end_process(app.exit_status);
}

// ---- windows

gtk::WindowRecord* App::Impl::find_window(std::string_view label) {
  return find_by_label(windows, label);
}

void App::Impl::window_destroyed(gtk::WindowRecord* record) {
  // Removing the view first answers the page's waiting pulls as dropped.
  sink->remove_view(record->label);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(record->view);
  // Handlers that carry the record as data are disconnected before the erase below frees it.
  g_signal_handlers_disconnect_by_data(manager, record);
  g_signal_handlers_disconnect_by_data(record->view, record);
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() == record) {
      windows.erase(it);
      break;
    }
  }
  // Only the last window's destruction ends the loop, after last_window_closed.
  if (!windows.empty()) return;
  last_window_closed();
  g_main_loop_quit(loop);
}

void App::Impl::listen(std::string_view webview, std::string_view event, uint64_t id) {
  sink->listen(webview, event, id);
}

void App::Impl::unlisten(std::string_view webview, std::string_view event, uint64_t id) {
  sink->unlisten(webview, event, id);
}

os::Result<void> App::Impl::emit_to(std::string_view target, std::string_view event,
                                    std::string payload_json) {
  return sink->emit_to(target, event, std::move(payload_json));
}

std::optional<WindowInfo> App::Impl::window_info(std::string_view label) {
  gtk::WindowRecord* record = find_window(label);
  if (record == nullptr) return std::nullopt;
  GtkWindow* window = record->window;
  GtkWidget* widget = GTK_WIDGET(window);
  WindowInfo info;
  const char* title = gtk_window_get_title(window);
  info.title = title != nullptr ? title : "";
  // Sizes and positions are in device pixels: an 800×600 view at scale 2 reports 1600×1200.
  const int scale = gtk_widget_get_scale_factor(widget);
  info.scale_factor = scale;
  GtkAllocation content;
  gtk_widget_get_allocation(GTK_WIDGET(record->view), &content);
  info.inner_width = content.width * scale;
  info.inner_height = content.height * scale;
  // Without a GdkWindow (the widget not realized yet) the outer size is the inner one and
  // positions keep WindowInfo's defaults.
  info.outer_width = info.inner_width;
  info.outer_height = info.inner_height;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    // The frame extents include the window decorations; the origin is the client area's position
    // on screen.
    gdk_window_get_frame_extents(gdk, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    info.outer_x = frame.x * scale;
    info.outer_y = frame.y * scale;
    info.outer_width = frame.width * scale;
    info.outer_height = frame.height * scale;
    info.inner_x = x * scale;
    info.inner_y = y * scale;
    const GdkWindowState state = gdk_window_get_state(gdk);
    info.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  info.focused = gtk_window_is_active(window);
  info.visible = gtk_widget_get_visible(widget);
  info.decorated = gtk_window_get_decorated(window);
  info.resizable = gtk_window_get_resizable(window);
  return info;
}

os::Result<void> App::Impl::set_title(std::string_view label, std::string title) {
  gtk::WindowRecord* record = find_window(label);
  if (record == nullptr) return os::error(rejection::window_not_found(label));
  gtk_window_set_title(record->window, title.c_str());
  return {};
}

os::Result<void> App::Impl::close(std::string_view label) {
  gtk::WindowRecord* record = find_window(label);
  if (record == nullptr) return os::error(rejection::window_not_found(label));
  // After the call's answer has gone out; as a user's close (the page's window.close() is
  // refused by the engine).
  GtkWindow* window = GTK_WINDOW(g_object_ref(record->window));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Closing this way emits delete-event just as a user's close would.
        gtk_window_close(GTK_WINDOW(data));
        return G_SOURCE_REMOVE;
      },
      window, g_object_unref);
  return {};
}

}  // namespace shell
