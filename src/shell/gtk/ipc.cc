// Page calls: the script message handler "shell" with reply. Each message becomes one
// Invocation, served by serve_call on the main thread; its reply may come from any thread and
// is carried back to the main loop.

#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/utf8.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/page_key.h"
#include "shell/gtk/page_message.h"
#include "shell/origins.h"
#include "shell/url.h"

namespace shell::gtk {
namespace {

// The page's answer channel for one call; touched on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

void answer_on_main(PendingReply* pending, bool resolved, const std::string& json) {
  const std::string text = (resolved ? "1" : "0") + json;
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

std::function<void(bool, std::string)> sender(PendingReply* pending) {
  return [pending](bool resolved, std::string json) {
    struct Answer {
      PendingReply* pending;
      bool resolved;
      std::string json;
    };
    auto* answer = new Answer{pending, resolved, std::move(json)};
    // Runs at once on the loop's own thread; from another thread at the loop's next pass.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          answer_on_main(a->pending, a->resolved, a->json);
          a->pending = nullptr;
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) { delete static_cast<Answer*>(data); });
  };
}

// The UTF-8 of a JS string, whole and in the engine's own buffer. The engine's conversion keeps
// NULs but stops at an unpaired surrogate; the count of UTF-16 units tells when it has.
struct StringBytes {
  SharedText text;
  bool well_formed = false;
};

StringBytes string_bytes(JSCValue* string) {
  GBytes* bytes = jsc_value_to_string_as_bytes(string);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string_view view(data == nullptr ? "" : data, data == nullptr ? 0 : size);
  StringBytes out;
  out.text = SharedText(
      std::shared_ptr<const void>(
          bytes, [](const void* b) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b))); }),
      view);
  JSCValue* length = jsc_value_object_get_property(string, "length");
  const std::optional<size_t> units = os::utf8::utf16_length(view);
  out.well_formed = length != nullptr && jsc_value_is_number(length) && units &&
                    jsc_value_to_double(length) == static_cast<double>(*units);
  if (length != nullptr) g_object_unref(length);
  return out;
}

// A string property of the message, or nothing when it is absent or not a string.
JSCValue* string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value != nullptr && !jsc_value_is_string(value)) {
    g_object_unref(value);
    value = nullptr;
  }
  return value;
}

// A name or key as text: when it is not well-formed, with each invalid part replaced by U+FFFD
// (the engine's own well-formed form of the string).
std::optional<PageText> read_text(JSCValue* object, const char* name) {
  JSCValue* value = string_property(object, name);
  if (value == nullptr) return std::nullopt;
  StringBytes bytes = string_bytes(value);
  PageText out{std::string(bytes.text.view()), bytes.well_formed};
  if (!out.well_formed) {
    JSCValue* fixed = jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE);
    if (fixed != nullptr && jsc_value_is_string(fixed)) {
      out.text = std::string(string_bytes(fixed).text.view());
    } else {
      out.text += "\xEF\xBF\xBD";  // what the engine converted, then one replacement
    }
    if (fixed != nullptr) g_object_unref(fixed);
  }
  g_object_unref(value);
  return out;
}

// The call's body: JSON arguments ("args", JSON text, kept in the engine's buffer) or a byte
// payload ("bytes", a string of byte values). Nothing when the message carries neither, or its
// field is not well-formed.
std::optional<std::variant<SharedText, std::vector<uint8_t>>> read_body(JSCValue* message) {
  if (JSCValue* args = string_property(message, "args")) {
    StringBytes text = string_bytes(args);
    g_object_unref(args);
    if (!text.well_formed) return std::nullopt;
    return std::variant<SharedText, std::vector<uint8_t>>(std::move(text.text));
  }
  // A byte payload travels as a string of code points 0..255, one per byte (the engine's
  // message serialisation does not keep typed arrays).
  JSCValue* field = string_property(message, "bytes");
  if (field == nullptr) return std::nullopt;
  StringBytes bytes_text = string_bytes(field);
  g_object_unref(field);
  if (!bytes_text.well_formed) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = bytes_from_byte_string(bytes_text.text.view());
  if (!bytes) return std::nullopt;
  std::optional<std::variant<SharedText, std::vector<uint8_t>>> body;
  body.emplace(std::move(*bytes));
  return body;
}

// Local content: the call carries the web view's page key whole, which only its top-frame
// documents of the asset scheme have, and the web view shows such a document.
bool from_local_content(WebKitWebView* view, const std::optional<PageText>& key) {
  if (!key || !key->well_formed || !page_key_matches(view, key->text)) return false;
  return shows_local_document(view);
}

}  // namespace

bool shows_local_document(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  auto url = parse_url(uri);
  return url && url->scheme == kAssetScheme;
}

PageMessage read_page_message(JSCValue* message) {
  PageMessage out;
  if (!jsc_value_is_object(message)) return out;
  auto command = read_text(message, "cmd");
  if (!command) return out;
  out.call.command = std::move(*command);
  out.call.body = read_body(message);
  out.key = read_text(message, "key");
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  App::Impl& app = *record->app;
  if (std::optional<size_t> pull = event_pull_size(message)) {
    serve_event_pull(*record, message, *pull, reply,
                     from_local_content(record->view, read_text(message, "key")));
    return TRUE;
  }

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  PageMessage read = read_page_message(message);
  auto call = accept_call(std::move(read.call), record->label, *app.handle, sender(pending));
  if (!call) return TRUE;
  serve_call(*call, from_local_content(record->view, read.key), app.context.page_permissions.get(),
             app.handler, app.context, app);
  return TRUE;
}

}  // namespace shell::gtk
