// Page calls: the script message handler "shell" with reply. Each message becomes one
// Invocation, served by serve_call on the main thread; its reply may come from any thread and
// is carried back to the main loop.

#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/internal.h"
#include "shell/gtk/page_key.h"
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

std::string property_string(JSCValue* object, const char* name, bool& present) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  present = value != nullptr && jsc_value_is_string(value);
  std::string out;
  if (present) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// The call's body: JSON arguments ("args", JSON text) or a byte payload ("bytes", a
// string of byte values). Nothing when the message carries neither.
std::optional<std::variant<nlohmann::json, std::vector<uint8_t>>> read_body(JSCValue* message) {
  bool present = false;
  std::string args = property_string(message, "args", present);
  if (present) {
    auto json = nlohmann::json::parse(args, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return std::variant<nlohmann::json, std::vector<uint8_t>>(std::move(json));
  }
  // A byte payload travels as a string of code points 0..255, one per byte (the engine's
  // message serialisation does not keep typed arrays).
  std::string text = property_string(message, "bytes", present);
  if (!present) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      bytes.push_back(static_cast<uint8_t>(((lead & 0x1F) << 6) |
                                           (static_cast<unsigned char>(text[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  std::optional<std::variant<nlohmann::json, std::vector<uint8_t>>> body;
  body.emplace(std::move(bytes));
  return body;
}

// Local content: the call carries the web view's page key, which only its top-frame documents
// of the asset scheme have, and the web view shows such a document.
bool from_local_content(WebKitWebView* view, JSCValue* message) {
  bool has_key = false;
  const std::string key = property_string(message, "key", has_key);
  if (!has_key || !page_key_matches(view, key)) return false;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  auto url = parse_url(uri);
  return url && url->scheme == kAssetScheme;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  App::Impl& app = *record->app;

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  bool has_command = false;
  std::string command =
      jsc_value_is_object(message) ? property_string(message, "cmd", has_command) : std::string();
  Reply answer = make_reply(command, sender(pending));

  auto body = has_command ? read_body(message) : std::nullopt;
  if (!body) {
    answer.reject(nlohmann::json("the page's call could not be read").dump());
    return TRUE;
  }
  Invocation call{std::move(command), std::move(*body), record->label, *app.handle,
                  std::move(answer)};
  serve_call(call, from_local_content(record->view, message), app.context.page_permissions.get(),
             app.handler, app.context, app);
  return TRUE;
}

}  // namespace shell::gtk
