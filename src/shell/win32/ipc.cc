// Page calls: the web messages of the top-level document (see shell/web_messages.h).
// Each call becomes one Invocation, served by serve_call on the main thread; its reply may
// come from any thread and is carried back to the main loop, and dropped when the calling
// document has been replaced meanwhile.

#include <string>
#include <utility>
#include <variant>

#include "shell/page_call.h"
#include "shell/page_key.h"
#include "shell/web_messages.h"
#include "shell/win32/internal.h"
#include "shell/windows_rules.h"

namespace shell::win32 {
namespace {

std::function<void(bool, std::string)> sender(const std::shared_ptr<WindowRecord>& record,
                                              uint64_t id) {
  std::weak_ptr<WindowRecord> weak = record;
  App::Impl* app = record->app;
  const uint64_t document = record->document;
  return [app, weak, document, id](bool resolved, std::string json) {
    app->run_on_main([weak, document, id, resolved, json = std::move(json)] {
      auto window = weak.lock();
      if (!window || !window->webview || window->document != document) return;
      const std::string message = webview2::reply_message(id, resolved, json);
      window->webview->PostWebMessageAsJson(wide(message).c_str());
    });
  };
}

// The web view shows a document of our origin now (the key goes to the top-level document).
bool shows_local_document(ICoreWebView2& webview) {
  CoString source;
  return SUCCEEDED(webview.get_Source(source.put())) &&
         webview2::is_local_document(narrow(source.view()));
}

}  // namespace

HRESULT on_web_message(const std::shared_ptr<WindowRecord>& record,
                       ICoreWebView2WebMessageReceivedEventArgs* args) {
  App::Impl& app = *record->app;
  if (!record->webview) return S_OK;
  // Judged by the document that sent it, whatever the web view shows now.
  CoString source;
  CoString text;
  if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(text.put()))) {
    return S_OK;
  }
  std::optional<webview2::PageMessage> message = webview2::read_page_message(utf16(text.view()));
  if (!message) return S_OK;
  const bool local_origin = webview2::is_local_document(narrow(source.view()));

  if (std::holds_alternative<webview2::HelloMessage>(*message)) {
    // Every document hears back: one without the key would otherwise hold its calls for good,
    // where it must have them refused as on every backend.
    const std::string answer = local_origin && shows_local_document(*record->webview.Get())
                                   ? webview2::key_message(record->page_key)
                                   : webview2::no_key_message();
    record->webview->PostWebMessageAsJson(wide(answer).c_str());
    return S_OK;
  }
  if (auto* pull = std::get_if<webview2::PullMessage>(&*message)) {
    serve_event_pull(record, pull->max,
                     local_origin && page_key_matches(record->page_key, pull->key));
    return S_OK;
  }
  auto& message_call = std::get<webview2::CallMessage>(*message);
  const bool local_content = local_origin && page_key_matches(record->page_key, message_call.key);
  std::optional<Invocation> call = accept_call(std::move(message_call.call), record->label,
                                               *app.handle, sender(record, message_call.id));
  if (!call) return S_OK;
  serve_call(*call, local_content, app.context.page_permissions.get(), app.handler, app.context,
             app);
  return S_OK;
}

}  // namespace shell::win32
