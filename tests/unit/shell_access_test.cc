/*
 * Checks the shell's access rules: the built-in service manifests with their operations, allow and
 * deny permissions and default sets; the "shell:<service>|<operation>" naming; label patterns with
 * stars; and decide, which routes a command by its name, by local or remote content and by window
 * label against an AccessAuthority built from allow and deny grant tables. DecideTest::make gives
 * its cases one small allow table, so which commands are granted is visible in one place.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/access_control.h"
#include "shell/manifests.h"
#include "shell/rejections.h"
#include "shell/services.h"

namespace shell {
namespace {

TEST(ShellManifests, CountsPerServiceAndInAll) {
  struct Expected {
    std::string_view service;
    size_t operations, default_set;
  };
  // Manifests come back in this order with the core manifest after them; the sums checked below
  // follow from the table: 165 operations, 92 default entries, and 330 permissions, one allow plus
  // one deny per operation.
  const Expected expected[] = {
      {"application", 16, 8}, {"events", 4, 4},   {"images", 5, 5},
      {"menus", 22, 22},      {"paths", 8, 8},    {"resources", 1, 1},
      {"tray", 12, 12},       {"webview", 18, 4}, {"window", 79, 28},
  };
  std::vector<ServiceManifest> manifests = shell_manifests();
  ASSERT_EQ(manifests.size(), 10u);
  size_t operations = 0, permissions = 0, defaults = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ServiceManifest& m = manifests[i];
    SCOPED_TRACE(m.identifier);
    EXPECT_EQ(m.identifier, expected[i].service);
    EXPECT_EQ(m.operations.size(), expected[i].operations);
    EXPECT_EQ(m.default_set.size(), expected[i].default_set);
    operations += m.operations.size();
    permissions += m.permissions.size();
    defaults += m.default_set.size();
  }
  EXPECT_EQ(operations, 165u);
  EXPECT_EQ(permissions, 330u);
  EXPECT_EQ(defaults, 92u);

  // The core manifest declares no operations or permissions of its own, only a default set of nine
  // entries, as many as the services above, starting with "application:default".
  const ServiceManifest& core = manifests.back();
  EXPECT_EQ(core.identifier, kCoreManifest);
  EXPECT_TRUE(core.operations.empty());
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set.size(), 9u);
  EXPECT_EQ(core.default_set.front(), "application:default");
}

TEST(ShellManifests, EachOperationHasOneAllowAndOneDenyAndDefaultsAreAllows) {
  std::set<std::string> all_names;
  for (const ServiceManifest& m : shell_manifests()) {
    if (m.identifier == kCoreManifest) continue;
    SCOPED_TRACE(m.identifier);
    // A duplicated operation would make the set smaller than the list.
    std::set<std::string> ops(m.operations.begin(), m.operations.end());
    EXPECT_EQ(ops.size(), m.operations.size()) << "duplicate operation";
    std::set<std::string> allow_ids;
    std::map<std::string, int> allows, denies;
    for (const Permission& p : m.permissions) {
      // Every permission must name an operation of its own manifest; the tallies per operation
      // then demand exactly one allow and one deny.
      EXPECT_TRUE(ops.count(p.command)) << p.command;
      (p.allow ? allows : denies)[p.command]++;
      if (p.allow) allow_ids.insert(p.identifier);
    }
    for (const std::string& op : m.operations) {
      EXPECT_EQ(allows[op], 1) << op;
      EXPECT_EQ(denies[op], 1) << op;
      EXPECT_TRUE(op.starts_with("shell:" + m.identifier + "|")) << op;
      EXPECT_TRUE(is_known_operation(op)) << op;
      all_names.insert(op);
    }
    // Default entries must be identifiers of allow permissions from the same manifest, so a
    // default set holds no deny.
    for (const std::string& id : m.default_set) EXPECT_TRUE(allow_ids.count(id)) << id;
  }
  EXPECT_EQ(all_names.size(), 165u);
  // Each operation the shell serves must be declared in some manifest; whether every declared
  // operation is served is not checked.
  for (std::string_view served : served_operations()) {
    EXPECT_TRUE(all_names.count(std::string(served))) << served;
  }
}

TEST(ShellManifests, OperationNames) {
  EXPECT_EQ(operation_name("window", "set_title"), "shell:window|set_title");
  auto parsed = parse_operation_name("shell:events|emit_to");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->service, "events");
  EXPECT_EQ(parsed->operation, "emit_to");
  // Refused forms: no prefix, a missing service or operation, and a prefix in another case;
  // is_shell_operation only looks at the prefix, so "shell:nothing" counts while
  // is_known_operation does not.
  for (std::string_view bad : {"term_start", "shell:", "shell:window", "shell:|close",
                               "shell:window|", "Shell:window|close"}) {
    EXPECT_FALSE(parse_operation_name(bad)) << bad;
  }
  EXPECT_TRUE(is_shell_operation("shell:nothing"));
  EXPECT_FALSE(is_shell_operation("term_input"));
  EXPECT_FALSE(is_known_operation("shell:window|fly"));
  EXPECT_FALSE(is_known_operation("shell:nowhere|close"));
}

TEST(LabelMatches, WholeTextCaseSensitiveWithStars) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  };
  // Matching covers the whole label: without a star the texts must be equal, a star matches any
  // run including the empty one, and an empty pattern matches only the empty label.
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false}, {"main", "main2", false},
      {"main", "mai", false},    {"main", "", false},     {"*", "", true},
      {"*", "anything", true},   {"ma*", "main", true},   {"*in", "main", true},
      {"m*n", "main", true},     {"m*n", "mains", false}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXcYb", false}, {"", "", true},          {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

class DecideTest : public ::testing::Test {
 protected:
  // Each grant gives a list of label patterns, an empty second field and the content kind it
  // covers; set_title and title go to local "main" only, listen also to remote "other".
  // program_rules defaults to false, so program commands are not gated for local content.
  static AccessAuthority make(GrantTable denied = {}, bool program_rules = false) {
    GrantTable allowed;
    allowed["shell:window|set_title"] = {Grant{{"main"}, {}, ExecutionContext::kLocal}};
    allowed["shell:window|title"] = {Grant{{"main"}, {}, ExecutionContext::kLocal}};
    allowed["shell:events|listen"] = {Grant{{"main"}, {}, ExecutionContext::kLocal},
                                      Grant{{"other"}, {}, ExecutionContext::kRemote}};
    return AccessAuthority(shell_manifests(), std::move(allowed), std::move(denied), program_rules);
  }
};

TEST_F(DecideTest, RoutesByNameContentAndLabel) {
  using Route = AccessDecision::Route;
  struct Case {
    std::string_view command;
    bool local;
    std::string_view label;
    Route route;
  };
  // Without the program rules flag a name that is not a shell operation, even an unknown one such
  // as no_such_command, is a program command for local content and refused for remote content;
  // labels must match case for case.
  const Case cases[] = {
      // program commands from local content: any window, no grant needed
      {"term_start", true, "main", Route::kProgramCommand},
      {"term_input", true, "other", Route::kProgramCommand},
      {"no_such_command", true, "main", Route::kProgramCommand},
      // program commands from other content: refused
      {"term_start", false, "main", Route::kRefused},
      {"open_url", false, "other", Route::kRefused},
      // granted shell operations: only in "main", only local
      {"shell:window|set_title", true, "main", Route::kShellOperation},
      {"shell:window|set_title", true, "Main", Route::kRefused},
      {"shell:window|set_title", true, "main-2", Route::kRefused},
      {"shell:window|set_title", true, "other", Route::kRefused},
      {"shell:window|set_title", false, "main", Route::kRefused},
      // a remote grant matches only remote content
      {"shell:events|listen", false, "other", Route::kShellOperation},
      {"shell:events|listen", true, "other", Route::kRefused},
      {"shell:events|listen", true, "main", Route::kShellOperation},
      // ungranted, unknown and malformed shell names
      {"shell:window|minimize", true, "main", Route::kRefused},
      {"shell:window|fly", true, "main", Route::kRefused},
      {"shell:", true, "main", Route::kRefused},
  };
  AccessAuthority authority = make();
  for (const Case& c : cases) {
    AccessDecision d = decide(authority, c.command, c.local, c.label);
    EXPECT_EQ(d.route, c.route) << c.command << " local=" << c.local << " label=" << c.label;
    // Every refused case must carry the not_allowed text for its command, and a route that is
    // taken carries no error text.
    if (c.route == Route::kRefused) {
      EXPECT_EQ(d.error, rejection::not_allowed(c.command));
    } else {
      EXPECT_TRUE(d.error.empty());
    }
  }
}

// The deny table's "*" pattern covers "main", so title is refused even though it is granted, while
// set_title, which is not denied, still goes through.
TEST_F(DecideTest, DenialWinsOverGrant) {
  GrantTable denied;
  denied["shell:window|title"] = {Grant{{"*"}, {}, ExecutionContext::kLocal}};
  AccessAuthority authority = make(std::move(denied));
  EXPECT_EQ(decide(authority, "shell:window|title", true, "main").route,
            AccessDecision::Route::kRefused);
  EXPECT_EQ(decide(authority, "shell:window|set_title", true, "main").route,
            AccessDecision::Route::kShellOperation);
}

// With the flag set, program commands are checked against the allow table like shell operations:
// term_start is granted to local "main" only, so the same call from "other" is refused.
TEST_F(DecideTest, ProgramRulesFlagMakesProgramCommandsNeedAGrant) {
  GrantTable allowed;
  allowed["term_start"] = {Grant{{"main"}, {}, ExecutionContext::kLocal}};
  AccessAuthority authority(shell_manifests(), std::move(allowed), {}, true);
  EXPECT_EQ(decide(authority, "term_start", true, "main").route,
            AccessDecision::Route::kProgramCommand);
  EXPECT_EQ(decide(authority, "term_start", true, "other").route, AccessDecision::Route::kRefused);
}

}  // namespace
}  // namespace shell
