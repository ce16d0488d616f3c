// Event delivery on the main thread: the shell core's page event sink, its work posted to the
// message loop, and the page's pulls answered with one string web message per batch, which the
// page reads without parsing the events' texts.

#include <string>
#include <utility>

#include "shell/web_messages.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

std::shared_ptr<PageEventSink> make_event_sink(DWORD main_thread, PostToMain post) {
  return PageEventSink::create([main_thread] { return GetCurrentThreadId() == main_thread; },
                               std::move(post));
}

void serve_event_pull(const std::shared_ptr<WindowRecord>& record, uint64_t max_bytes,
                      bool local_content) {
  if (!local_content) {
    // Only the page that the shell serves takes its window's events.
    record->webview->PostWebMessageAsJson(wide(webview2::dropped_message()).c_str());
    return;
  }
  std::weak_ptr<WindowRecord> weak = record;
  const uint64_t document = record->document;
  record->app->sink->pull(
      record->label, static_cast<size_t>(max_bytes), [weak, document](std::string batch) {
        auto window = weak.lock();
        if (!window || !window->webview || window->document != document) {
          return;
        }
        if (batch.empty()) {
          window->webview->PostWebMessageAsJson(wide(webview2::dropped_message()).c_str());
        } else {
          window->webview->PostWebMessageAsString(wide(batch).c_str());
        }
      });
}

}  // namespace shell::win32
