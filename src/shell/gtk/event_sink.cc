// Event delivery on the GTK main loop: the shell core's page event sink, its work posted to the
// loop below the toolkit's input and drawing, and the page's pulls answered through the script
// message handler's reply. The reply carries the batch as one string, which the page reads
// without evaluating or parsing the events' texts.

#include <string>
#include <utility>

#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// More than a page can ever use in one pull; a larger ask is read as this.
constexpr double kPullMost = 64.0 * 1024 * 1024;

}  // namespace

std::shared_ptr<PageEventSink> make_event_sink() {
  const std::thread::id loop_thread = std::this_thread::get_id();
  return PageEventSink::create(
      [loop_thread] { return std::this_thread::get_id() == loop_thread; },
      [](std::function<void()> task) {
        // Below the toolkit's input and drawing, so that a flood of
        // output never holds up a key on its way to the page, and
        // what arrives meanwhile is taken in the same run.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
      });
}

std::optional<size_t> event_pull_size(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  JSCValue* pull = jsc_value_object_get_property(message, "pull");
  std::optional<size_t> size;
  if (pull != nullptr && jsc_value_is_number(pull)) {
    const double asked = jsc_value_to_double(pull);
    // NaN and anything below one byte ask for one event.
    size = static_cast<size_t>(asked >= 1 ? (asked < kPullMost ? asked : kPullMost) : 1);
  }
  if (pull != nullptr) g_object_unref(pull);
  return size;
}

void serve_event_pull(WindowRecord& record, JSCValue* message, size_t max_bytes,
                      WebKitScriptMessageReply* reply, bool local_content) {
  if (!local_content) {
    // Only the page that the shell serves takes its window's events.
    webkit_script_message_reply_return_error_message(reply, "events are not served here");
    return;
  }
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto pending =
      std::make_shared<Pending>(Pending{webkit_script_message_reply_ref(reply),
                                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  record.app->sink->pull(record.label, max_bytes, [pending](std::string batch) {
    if (batch.empty()) {
      webkit_script_message_reply_return_error_message(pending->reply, "the events were dropped");
    } else {
      // The engine copies the text into its own string before the batch is released.
      GBytes* bytes = g_bytes_new_static(batch.data(), batch.size());
      JSCValue* value = jsc_value_new_string_from_bytes(pending->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
  });
}

}  // namespace shell::gtk
