#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/permissions.h"
#include "shell/rejections.h"
#include "shell/services.h"

namespace app {
namespace {

using Route = shell::AccessDecision::Route;

TEST(MainWindowGrants, DefaultSetsPlusCloseAndSetTitle) {
  shell::GrantTable grants = main_window_grants();
  EXPECT_EQ(grants.size(), 94u);
  size_t defaults = 0;
  for (const shell::ServiceOperations& service : shell::core_services()) {
    for (std::string_view op : service.default_set) {
      EXPECT_TRUE(grants.count(shell::operation_name(service.service, op)))
          << service.service << "|" << op;
      ++defaults;
    }
  }
  EXPECT_EQ(defaults, 92u);
  EXPECT_TRUE(grants.count("shell:window|close"));
  EXPECT_TRUE(grants.count("shell:window|set_title"));
  for (const auto& [name, list] : grants) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(shell::is_known_operation(name));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].window_labels, std::vector<std::string>{"main"});
    EXPECT_TRUE(list[0].webview_labels.empty());
    EXPECT_EQ(list[0].context, shell::ExecutionContext::local);
  }
  // Every operation that the shell serves itself is granted.
  for (std::string_view served : shell::served_operations()) {
    EXPECT_TRUE(grants.count(std::string(served))) << served;
  }
}

TEST(PagePermissions, NoDenialsAndNoProgramRules) {
  auto authority = page_permissions();
  ASSERT_TRUE(authority);
  EXPECT_TRUE(authority->denied().empty());
  EXPECT_FALSE(authority->program_has_access_rules());
  EXPECT_EQ(authority->allowed().size(), 94u);
  EXPECT_EQ(authority->manifests().size(), 10u);
}

TEST(PagePermissions, DecisionsForTheTerminalPage) {
  auto authority = page_permissions();
  struct Case {
    std::string_view command;
    bool local;
    std::string_view label;
    Route route;
  };
  const Case cases[] = {
      // what the page uses, in window "main"
      {"shell:events|listen", true, "main", Route::shell_operation},
      {"shell:events|unlisten", true, "main", Route::shell_operation},
      {"shell:window|set_title", true, "main", Route::shell_operation},
      {"shell:window|close", true, "main", Route::shell_operation},
      {"term_start", true, "main", Route::program_command},
      {"term_input", true, "main", Route::program_command},
      {"term_resize", true, "main", Route::program_command},
      {"open_url", true, "main", Route::program_command},
      {"not_a_command", true, "main", Route::program_command},
      // granted although the page does not use them
      {"shell:menus|create", true, "main", Route::shell_operation},
      {"shell:tray|create", true, "main", Route::shell_operation},
      {"shell:paths|join", true, "main", Route::shell_operation},
      {"shell:webview|internal_toggle_devtools", true, "main", Route::shell_operation},
      // changes the grants withhold
      {"shell:window|minimize", true, "main", Route::refused},
      {"shell:window|maximize", true, "main", Route::refused},
      {"shell:window|set_position", true, "main", Route::refused},
      {"shell:window|set_size", true, "main", Route::refused},
      {"shell:window|show", true, "main", Route::refused},
      {"shell:window|hide", true, "main", Route::refused},
      {"shell:window|create", true, "main", Route::refused},
      {"shell:webview|create", true, "main", Route::refused},
      {"shell:application|exit", true, "main", Route::refused},
      // another window: no shell operation, the program's commands still reach the handler
      {"shell:events|listen", true, "other", Route::refused},
      {"shell:window|set_title", true, "Main", Route::refused},
      {"term_start", true, "other", Route::program_command},
      // content of another origin: refused whatever it calls
      {"shell:events|listen", false, "main", Route::refused},
      {"term_start", false, "main", Route::refused},
      {"open_url", false, "main", Route::refused},
  };
  for (const Case& c : cases) {
    shell::AccessDecision d = shell::decide(*authority, c.command, c.local, c.label);
    EXPECT_EQ(d.route, c.route) << c.command << " local=" << c.local << " label=" << c.label;
    if (c.route == Route::refused) {
      EXPECT_EQ(d.error, shell::rejection::not_allowed(c.command));
    }
  }
}

}  // namespace
}  // namespace app
