/*
 * Holds the fixed table of shell services and their operations, and derives from it the command
 * names, the checks on incoming commands and the permission manifests. Each service has its full
 * operation list and a default set; joined builds the full list at compile time when the default
 * set is a prefix of it. operation_name and parse_operation_name turn a service and operation into
 * a command and back, and is_known_operation looks the parsed pair up in the table.
 * shell_manifests turns each table entry into allow and deny permissions and adds one core
 * manifest that gathers every service's default.
 */
#include "shell/manifests.h"

#include <algorithm>
#include <array>

namespace shell {
namespace {

using Names = std::string_view;

// Each service whose default set is not all of its operations lists that set first; the
// operations are the default set followed by the rest.
template <size_t A, size_t B>
constexpr std::array<Names, A + B> joined(const Names (&first)[A], const Names (&rest)[B]) {
  // The result holds A + B views in order: for application, 8 defaults and 8 others give 16
  // operations, the first eight being the default set.
  std::array<Names, A + B> out{};
  for (size_t i = 0; i < A; ++i) out[i] = first[i];
  for (size_t i = 0; i < B; ++i) out[A + i] = rest[i];
  return out;
}

constexpr Names kApplicationDefault[] = {
    "version",     "name",         "shell_version",   "identifier",
    "bundle_type", "add_listener", "remove_listener", "supports_multiple_windows",
};
constexpr Names kApplicationRest[] = {
    "hide",           "show",
    "exit",           "default_window_icon",
    "data_store_ids", "remove_data_store",
    "set_theme",      "set_dock_visibility",
};
// The default set is the first eight entries of this list.
constexpr auto kApplicationOps = joined(kApplicationDefault, kApplicationRest);

constexpr Names kEventsOps[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr Names kImagesOps[] = {"create", "from_bytes", "from_path", "rgba", "size"};

constexpr Names kMenusOps[] = {
    "create",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_app_window_menu",
    "set_as_app_help_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "is_checked",
    "set_checked",
    "set_accelerator",
    "set_icon",
};

constexpr Names kPathsOps[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

constexpr Names kResourcesOps[] = {"close"};

constexpr Names kTrayOps[] = {
    "create",
    "get",
    "remove",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir",
    "set_icon_is_template",
    "set_template_icon",
    "set_menu_on_left_click",
};

constexpr Names kWebviewDefault[] = {"list_all", "position", "size", "internal_toggle_devtools"};
constexpr Names kWebviewRest[] = {
    "create",
    "create_window",
    "close",
    "hide",
    "show",
    "set_position",
    "set_size",
    "set_focus",
    "set_zoom",
    "print",
    "reparent",
    "set_background_color",
    "set_auto_resize",
    "clear_browsing_data",
};
// 4 defaults followed by 14 others, 18 operations in all.
constexpr auto kWebviewOps = joined(kWebviewDefault, kWebviewRest);

constexpr Names kWindowDefault[] = {
    "list_all",           "scale_factor",       "inner_position",  "outer_position",
    "inner_size",         "outer_size",         "title",           "theme",
    "activity_name",      "scene_identifier",   "is_fullscreen",   "is_minimized",
    "is_maximized",       "is_focused",         "is_decorated",    "is_resizable",
    "is_maximizable",     "is_minimizable",     "is_closable",     "is_visible",
    "is_enabled",         "is_always_on_top",   "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "internal_toggle_maximize",
};
// Changes to the window.
constexpr Names kWindowRest[] = {
    "close",
    "set_title",
    "center",
    "create",
    "destroy",
    "show",
    "hide",
    "minimize",
    "unminimize",
    "maximize",
    "unmaximize",
    "toggle_maximize",
    "set_focus",
    "set_position",
    "set_size",
    "set_min_size",
    "set_max_size",
    "set_size_constraints",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_decorations",
    "set_shadow",
    "set_icon",
    "set_theme",
    "set_background_color",
    "set_effects",
    "set_title_bar_style",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_skip_taskbar",
    "set_skip_pager",
    "set_visible_on_all_workspaces",
    "set_closable",
    "set_maximizable",
    "set_minimizable",
    "set_resizable",
    "set_focusable",
    "set_enabled",
    "set_cursor_grab",
    "set_cursor_visible",
    "set_cursor_icon",
    "set_cursor_position",
    "set_ignore_cursor_events",
    "set_progress_bar",
    "set_badge_count",
    "set_badge_label",
    "set_overlay_icon",
    "set_content_protected",
    "request_user_attention",
    "start_dragging",
    "start_resize_dragging",
};

// 28 defaults followed by 51 others, 79 operations in all.
constexpr auto kWindowOps = joined(kWindowDefault, kWindowRest);

// The third field is the default set; where it is the same array as the operations, every
// operation of that service is in the default set. This order is also the order of the manifests.
const ServiceOperations kServices[] = {
    {"application", kApplicationOps, kApplicationDefault},
    {"events", kEventsOps, kEventsOps},
    {"images", kImagesOps, kImagesOps},
    {"menus", kMenusOps, kMenusOps},
    {"paths", kPathsOps, kPathsOps},
    {"resources", kResourcesOps, kResourcesOps},
    {"tray", kTrayOps, kTrayOps},
    {"webview", kWebviewOps, kWebviewDefault},
    {"window", kWindowOps, kWindowDefault},
};

// "set_title" -> "set-title": permission identifiers use kebab case.
std::string kebab(std::string_view operation) {
  std::string out(operation);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

std::span<const ServiceOperations> core_services() {
  return kServices;
}

std::string operation_name(std::string_view service, std::string_view operation) {
  // The command is the prefix, the service, the separator and the operation; parse_operation_name
  // splits it back at the first separator.
  std::string name(kOperationPrefix);
  name.append(service);
  name.push_back(kOperationSeparator);
  name.append(operation);
  return name;
}

// Only the prefix is checked, so a command can pass here yet fail to parse or name no known
// operation.
bool is_shell_operation(std::string_view command) {
  return command.starts_with(kOperationPrefix);
}

std::optional<OperationName> parse_operation_name(std::string_view command) {
  if (!is_shell_operation(command)) return std::nullopt;
  std::string_view rest = command.substr(kOperationPrefix.size());
  size_t bar = rest.find(kOperationSeparator);
  // The split is at the first separator, so a separator right after the prefix or at the very end
  // leaves an empty side and fails.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return OperationName{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool is_known_operation(std::string_view command) {
  auto name = parse_operation_name(command);
  if (!name) return false;
  // Service names in the table differ, so the loop returns at the first entry with the parsed
  // service, found or not; an unknown service falls through to false.
  for (const ServiceOperations& service : kServices) {
    if (service.service != name->service) continue;
    return std::find(service.operations.begin(), service.operations.end(), name->operation) !=
           service.operations.end();
  }
  return false;
}

std::vector<ServiceManifest> shell_manifests() {
  std::vector<ServiceManifest> manifests;
  // One manifest per service plus the core one.
  manifests.reserve(std::size(kServices) + 1);
  // The core manifest gains only default-set entries below.
  ServiceManifest core{std::string(kCoreManifest), {}, {}, {}};
  for (const ServiceOperations& service : kServices) {
    ServiceManifest manifest;
    manifest.identifier = std::string(service.service);
    for (std::string_view operation : service.operations) {
      std::string full = operation_name(service.service, operation);
      // Each operation gives two permissions naming the full command: set_title in window gives
      // allow-set-title (true) and deny-set-title (false).
      manifest.permissions.push_back({"allow-" + kebab(operation), full, true});
      manifest.permissions.push_back({"deny-" + kebab(operation), full, false});
      manifest.operations.push_back(std::move(full));
    }
    for (std::string_view operation : service.default_set) {
      // The default set names only allow permissions.
      manifest.default_set.push_back("allow-" + kebab(operation));
    }
    // The core default refers to each service's default set by name, such as "window:default".
    core.default_set.push_back(std::string(service.service) + ":default");
    manifests.push_back(std::move(manifest));
  }
  // The core manifest comes last, after all nine services.
  manifests.push_back(std::move(core));
  return manifests;
}

}  // namespace shell
