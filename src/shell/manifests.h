#pragma once
// The shell's service manifests: every page-callable operation of the shell's core services,
// each with an allow and a deny permission, and each service's default set of allow
// permissions; plus a grouping manifest whose default set names every service's default set.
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

// One core service: its operations (short names, "set_title") and its default set (a subset of
// the operations, each standing for that operation's allow permission).
struct ServiceOperations {
  std::string_view service;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> default_set;
};

// The core services: application, events, images, menus, paths, resources, tray, webview,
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

// The manifests of the core services in the order of `core_services()`, then "core".
std::vector<ServiceManifest> shell_manifests();

}  // namespace shell
