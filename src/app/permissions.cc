/*
 * Builds the page's grant table: every operation in each core service's default set, plus two
 * extra window operations, each mapped to one grant for window label main and local content.
 * page_permissions wraps that table in a shared access authority.
 */
#include "app/permissions.h"

#include <string_view>

namespace app {
namespace {

// Beyond the window service's default set.
constexpr std::string_view kExtraWindowOperations[] = {"close", "set_title"};

shell::Grant main_window_grant() {
  return shell::Grant{{kMainWindowLabel}, {}, shell::ExecutionContext::kLocal};
}

}  // namespace

shell::GrantTable main_window_grants() {
  shell::GrantTable grants;
  for (const shell::ServiceOperations& service : shell::core_services()) {
    for (std::string_view operation : service.default_set) {
      // Each name is assigned a fresh one-grant list, so a name reached twice still holds one
      // grant.
      grants[shell::operation_name(service.service, operation)] = {main_window_grant()};
    }
  }
  for (std::string_view operation : kExtraWindowOperations) {
    grants[shell::operation_name("window", operation)] = {main_window_grant()};
  }
  return grants;
}

// Builds a new table and authority on every call; the denial table passed is empty.
std::shared_ptr<const shell::AccessAuthority> page_permissions() {
  return std::make_shared<const shell::AccessAuthority>(shell::shell_manifests(),
                                                        main_window_grants(), shell::GrantTable{},
                                                        /*program_has_access_rules=*/false);
}

}  // namespace app
