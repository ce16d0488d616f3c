#include "shell/gtk/page_key.h"

#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "shell/origins.h"

namespace shell::gtk {
namespace {

constexpr char kPageKeyData[] = "shell-page-key";

}  // namespace

std::string new_page_key() {
  std::random_device source;  // the system's random source
  std::string key;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(source()));
    key += digits;
  }
  return key;
}

WebKitUserScript* page_key_script(const std::string& key) {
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
  if (own == nullptr || key.empty()) return false;
  // Compared in full, whatever the first difference.
  const std::string_view expected(own);
  if (expected.size() != key.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ key[i]);
  }
  return difference == 0;
}

}  // namespace shell::gtk
