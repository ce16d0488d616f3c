/*
 * Gives a web view its page key in two places: a document-start script that sets a global in
 * top-frame asset-scheme documents, and data kept on the view that later calls are checked
 * against.
 */
#include "shell/gtk/page_key.h"

#include <nlohmann/json.hpp>

#include "shell/origins.h"
#include "shell/page_key.h"

namespace shell::gtk {
namespace {

constexpr char kPageKeyData[] = "shell-page-key";

}  // namespace

WebKitUserScript* page_key_script(const std::string& key) {
  // Dumping the key as a JSON string quotes and escapes it, so any key forms one script string
  // literal.
  const std::string source = "window.__desktopShellKey = " + nlohmann::json(key).dump() + ";";
  const std::string pattern = std::string(kAssetScheme) + "://*/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

void attach_page_key(WebKitWebView* view, const std::string& key) {
  g_object_set_data_full(G_OBJECT(view), kPageKeyData, g_strdup(key.c_str()), g_free);
}

bool page_key_matches(WebKitWebView* view, std::string_view key) {
  const auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kPageKeyData));
  // A view with no key attached matches no key.
  return own != nullptr && shell::page_key_matches(own, key);
}

}  // namespace shell::gtk
