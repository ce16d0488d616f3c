/*
 * Builds the program's fixed application context: identity strings, the page's content security
 * policy, bundle icon paths, the embedded asset table, a default window icon and package
 * information whose version comes from parsing the compiled-in version string. Both
 * build_app_context overloads pass into context_with_icon and differ only in how the window icon
 * is obtained. A failure while building ends the process through fail instead of returning an
 * error; here that can only be a version string that does not parse.
 */
#include "app/config.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/permissions.h"
#ifdef _WIN32
#include "app/win32/default_window_icon.h"
#else
#include "app/default_icon.h"
#endif
#include "shell/app_core.h"
#include "shell/origins.h"
#include "shell/page_api.h"

namespace app {
namespace {

constexpr const char* kProductName = "tamblix-cli-windows";
constexpr const char* kAppVersion = "1.32.5-beta.5";
constexpr const char* kAppIdentifier = "com.tamblix.cli.windows";
constexpr const char* kPackageName = "tamblix-terminal";
constexpr const char* kFrontendDir = "../ui";
constexpr const char* kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};

// Empty text is not numeric, so an empty part such as the middle of "1..2" fails through this
// check.
bool is_numeric(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Each dot-separated identifier must be nonempty and made only of letters or digits (by
// std::isalnum) and '-'. With numbers_without_leading_zero set, an all-digit identifier longer
// than one character may not start with '0': "rc.01" fails while "rc.0" and "rc.0a" pass. An empty
// string, a leading or trailing dot, or ".." produces an empty identifier and fails.
bool valid_identifiers(std::string_view s, bool numbers_without_leading_zero) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      // The cast keeps bytes above 127 from reaching std::isalnum as negative values, which it
      // does not accept.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (numbers_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Ends the program as a failed context build does: a message, then kStartupFailureExitStatus.
// Ended at once, without exit handlers: this runs on the context thread while the main thread
// waits for it.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr,
               "context builder failed: %s\n"
               "creating the generated application context failed\n",
               message.c_str());
  shell::end_process(shell::kStartupFailureExitStatus);
}

// A failure leaves the icon absent: the program keeps its diagnostic log off.
std::optional<shell::Image> window_icon_at_standard_size() {
#ifdef _WIN32
  return load_default_window_icon();
#else
  return default_window_icon(kFallbackIconSize, kFallbackIconSize);
#endif
}

shell::AppContext context_with_icon(shell::AssetTable assets,
                                    std::optional<shell::Image> window_icon) {
  shell::AppContext ctx;
  ctx.config.product_name = kProductName;
  ctx.config.app_version = kAppVersion;
  ctx.config.app_identifier = kAppIdentifier;
  ctx.config.page_csp = page_csp();
  ctx.config.global_page_api = true;
  ctx.config.frontend_dir = kFrontendDir;
  ctx.config.bundle_active = true;
  ctx.config.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));
  ctx.assets = std::make_shared<const shell::AssetTable>(std::move(assets));
  ctx.default_window_icon = std::move(window_icon);
  ctx.app_icon = std::nullopt;
  // The version is parsed from the constant on every build, so a malformed constant ends the
  // process here.
  auto version = parse_semantic_version(kAppVersion);
  if (!version) fail(version.error());
  ctx.package = {kProductName, std::move(version).value(), "", "", kPackageName};
  ctx.page_permissions = page_permissions();
  ctx.global_api_scripts = std::vector<std::string>{shell::page_api_script()};
  return ctx;
}

}  // namespace

std::string page_csp() {
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "font-src 'self' data:",
      "connect-src 'self' " + std::string(shell::kIpcScheme) + ": " +
          std::string(shell::kLocalIpcOrigin),
      "object-src 'none'",
      "base-uri 'self'",
  };
  std::string policy;
  // Directives are joined with "; " only between them, so there is no trailing separator: the
  // first two give "default-src 'self'; script-src 'self'".
  for (const std::string& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

os::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text) {
  auto invalid = [text](std::string_view why) {
    return os::error("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
  };
  shell::SemanticVersion version;
  std::string_view core = text;
  // Build metadata is split off first, at the first '+', so a '-' inside it never starts a
  // pre-release: "1.0.0+a-b" has build "a-b" and no pre-release, and "1.2.3-rc.1+exp" has build
  // "exp" and pre-release "rc.1".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid("bad build metadata");
    version.build_metadata = std::string(build);
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid("bad pre-release");
    version.pre_release = std::string(pre);
    core = core.substr(0, dash);
  }
  uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return invalid("expected MAJOR.MINOR.PATCH");
    std::string_view number = core.substr(0, dot);
    if (!is_numeric(number)) return invalid("expected MAJOR.MINOR.PATCH");
    if (number.size() > 1 && number[0] == '0') return invalid("a number with a leading zero");
    // from_chars reports result_out_of_range for a number above the uint64_t maximum; the end
    // check also refuses a partial parse.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc() || end != number.data() + number.size()) {
      return invalid("a number out of range");
    }
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

shell::AppContext build_app_context(shell::AssetTable assets) {
  return context_with_icon(std::move(assets), window_icon_at_standard_size());
}

// The requested size goes to default_window_icon, where icon_image turns a side of 0 or less into
// kFallbackIconSize.
shell::AppContext build_app_context(shell::AssetTable assets, int icon_width, int icon_height) {
  return context_with_icon(std::move(assets), default_window_icon(icon_width, icon_height));
}

}  // namespace app
