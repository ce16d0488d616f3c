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
    EXPECT_EQ(list[0].context, shell::ExecutionContext::kLocal);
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
      {"shell:events|listen", true, "main", Route::kShellOperation},
      {"shell:events|unlisten", true, "main", Route::kShellOperation},
      {"shell:window|set_title", true, "main", Route::kShellOperation},
      {"shell:window|close", true, "main", Route::kShellOperation},
      {"term_start", true, "main", Route::kProgramCommand},
      {"term_input", true, "main", Route::kProgramCommand},
      {"term_resize", true, "main", Route::kProgramCommand},
      {"open_url", true, "main", Route::kProgramCommand},
      {"not_a_command", true, "main", Route::kProgramCommand},
      // granted although the page does not use them
      {"shell:menus|create", true, "main", Route::kShellOperation},
      {"shell:tray|create", true, "main", Route::kShellOperation},
      {"shell:paths|join", true, "main", Route::kShellOperation},
      {"shell:webview|internal_toggle_devtools", true, "main", Route::kShellOperation},
      // changes the grants withhold
      {"shell:window|minimize", true, "main", Route::kRefused},
      {"shell:window|maximize", true, "main", Route::kRefused},
      {"shell:window|set_position", true, "main", Route::kRefused},
      {"shell:window|set_size", true, "main", Route::kRefused},
      {"shell:window|show", true, "main", Route::kRefused},
      {"shell:window|hide", true, "main", Route::kRefused},
      {"shell:window|create", true, "main", Route::kRefused},
      {"shell:webview|create", true, "main", Route::kRefused},
      {"shell:application|exit", true, "main", Route::kRefused},
      // another window: no shell operation, the program's commands still reach the handler
      {"shell:events|listen", true, "other", Route::kRefused},
      {"shell:window|set_title", true, "Main", Route::kRefused},
      {"term_start", true, "other", Route::kProgramCommand},
      // content of another origin: refused whatever it calls
      {"shell:events|listen", false, "main", Route::kRefused},
      {"term_start", false, "main", Route::kRefused},
      {"open_url", false, "main", Route::kRefused},
  };
  for (const Case& c : cases) {
    shell::AccessDecision d = shell::decide(*authority, c.command, c.local, c.label);
    EXPECT_EQ(d.route, c.route) << c.command << " local=" << c.local << " label=" << c.label;
    if (c.route == Route::kRefused) {
      EXPECT_EQ(d.error, shell::rejection::not_allowed(c.command));
    }
  }
}

}  // namespace
}  // namespace app
