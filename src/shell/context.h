#pragma once
// The compiled-in application context that the shell is built from: configuration, package
// information, page assets, access control, default window icon and the page API script.
// Built once on the context-building thread and moved whole into the shell's build step.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {

// The page's files as compiled in: each a key ("/" + path relative to the page folder) and the
// whole file as one Brotli stream; the script digests; the inline-code digests per document.
struct AssetTable {
  std::unordered_map<std::string, std::span<const uint8_t>> entries;
  // CSP hash sources ("'sha256-...'") of every script file.
  std::vector<std::string> script_hashes;
  // Per HTML document key: the CSP hash sources of its inline code (empty when it has none).
  std::unordered_map<std::string, std::vector<std::string>> document_hashes;
};

// An RGBA image, 4 bytes per pixel, rows top to bottom.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // "beta.5"
  std::string build_metadata;  // empty
};

struct AppConfig {
  std::string product_name;
  std::string app_version;
  std::string app_identifier;
  std::string page_csp;
  bool global_page_api = false;
  std::string frontend_dir;
  bool bundle_active = false;
  std::vector<std::string> bundle_icons;
};

struct AppPackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

class AccessAuthority;  // shell/access_control.h

struct AppContext {
  AppConfig config;
  std::shared_ptr<const AssetTable> assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<uint8_t>> app_icon;
  AppPackageInfo package;
  std::shared_ptr<const AccessAuthority> page_permissions;
  std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace shell
