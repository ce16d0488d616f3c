#pragma once
// The shell's service manifests: every page-callable operation of the shell's nine core
// services, each with an allow and a deny permission, and each service's default set of allow
// permissions; plus a grouping manifest whose default set names the nine default sets.
//
// A shell operation's full name is "shell:<service>|<operation>", e.g. "shell:events|listen".
// Calls whose names lack the "shell:" prefix are the program's own commands.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kOperationPrefix = "shell:";
inline constexpr char kOperationSeparator = '|';

// The names of the operations that our shell serves itself. Every other operation that a grant
// allows is answered with the shell's not-found rejection.
namespace op {
inline constexpr std::string_view kEventsListen = "shell:events|listen";
inline constexpr std::string_view kEventsUnlisten = "shell:events|unlisten";
inline constexpr std::string_view kEventsEmit = "shell:events|emit";
inline constexpr std::string_view kEventsEmitTo = "shell:events|emit_to";

inline constexpr std::string_view kWindowSetTitle = "shell:window|set_title";
inline constexpr std::string_view kWindowClose = "shell:window|close";
inline constexpr std::string_view kWindowTitle = "shell:window|title";
inline constexpr std::string_view kWindowInnerSize = "shell:window|inner_size";
inline constexpr std::string_view kWindowOuterSize = "shell:window|outer_size";
inline constexpr std::string_view kWindowInnerPosition = "shell:window|inner_position";
inline constexpr std::string_view kWindowOuterPosition = "shell:window|outer_position";
inline constexpr std::string_view kWindowScaleFactor = "shell:window|scale_factor";
inline constexpr std::string_view kWindowIsFocused = "shell:window|is_focused";
inline constexpr std::string_view kWindowIsVisible = "shell:window|is_visible";
inline constexpr std::string_view kWindowIsMaximized = "shell:window|is_maximized";
inline constexpr std::string_view kWindowIsMinimized = "shell:window|is_minimized";
inline constexpr std::string_view kWindowIsFullscreen = "shell:window|is_fullscreen";
inline constexpr std::string_view kWindowIsDecorated = "shell:window|is_decorated";
inline constexpr std::string_view kWindowIsResizable = "shell:window|is_resizable";

inline constexpr std::string_view kApplicationName = "shell:application|name";
inline constexpr std::string_view kApplicationVersion = "shell:application|version";
inline constexpr std::string_view kApplicationIdentifier = "shell:application|identifier";
inline constexpr std::string_view kApplicationShellVersion = "shell:application|shell_version";

inline constexpr std::string_view kPathsJoin = "shell:paths|join";
inline constexpr std::string_view kPathsDirname = "shell:paths|dirname";
inline constexpr std::string_view kPathsExtname = "shell:paths|extname";
inline constexpr std::string_view kPathsBasename = "shell:paths|basename";
inline constexpr std::string_view kPathsNormalize = "shell:paths|normalize";
inline constexpr std::string_view kPathsIsAbsolute = "shell:paths|is_absolute";

inline constexpr std::string_view kResourcesClose = "shell:resources|close";
}  // namespace op

// The operations listed in `op`, in that order.
std::span<const std::string_view> served_operations();

// One core service: its operations (short names, "set_title") and its default set (a subset of
// the operations, each standing for that operation's allow permission).
struct ServiceOperations {
  std::string_view service;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> default_set;
};

// The nine core services: application, events, images, menus, paths, resources, tray, webview,
// window.
std::span<const ServiceOperations> core_services();

// "shell:<service>|<operation>".
std::string operation_name(std::string_view service, std::string_view operation);

// Whether a call name is in the shell's operation form (it carries the "shell:" prefix).
bool is_shell_operation(std::string_view command);

struct OperationName {
  std::string_view service;
  std::string_view operation;
};
// Splits "shell:<service>|<operation>"; absent when the name is not in that form.
std::optional<OperationName> parse_operation_name(std::string_view command);

// Whether `command` names an operation of one of the core services' manifests.
bool is_known_operation(std::string_view command);

// A permission names exactly one operation and either allows or denies it.
struct Permission {
  std::string identifier;  // "allow-set-title", "deny-set-title"
  std::string command;     // "shell:window|set_title"
  bool allow = true;
};

// The manifest of one service, or of the grouping "core" set (which holds no operations and
// no permissions, only a default set naming "<service>:default" of each core service).
struct ServiceManifest {
  std::string identifier;
  std::vector<std::string> operations;  // full names
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // permission identifiers
};

inline constexpr std::string_view kCoreManifest = "core";

// The ten manifests: the nine core services in the order of `core_services()`, then "core".
std::vector<ServiceManifest> shell_manifests();

}  // namespace shell
