#include "app/navigation.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/url.h"

namespace {

struct Case {
  const char* url;
  bool allowed;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.url;
}

class NavigationRule : public testing::TestWithParam<Case> {};

TEST_P(NavigationRule, DecidesOnSchemeAndHostOnly) {
  auto url = shell::parse_url(GetParam().url);
  ASSERT_TRUE(url) << GetParam().url;
  EXPECT_EQ(app::allow_navigation(*url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationRule,
    testing::Values(
        // The asset scheme, whatever its host and path.
        Case{"shellapp://localhost/index.html", true}, Case{"shellapp://anything/x?y#z", true},
        Case{"shellapp:index.html", true}, Case{"SHELLAPP://LOCALHOST/", true},
        // The local application host over http(s): any port, path, query, fragment, user info.
        Case{"http://shellapp.localhost/", true},
        Case{"https://shellapp.localhost/a/b?c=d#e", true},
        Case{"http://shellapp.localhost:8080/", true},
        Case{"https://user:pass@shellapp.localhost/", true},
        Case{"HTTPS://SHELLAPP.LOCALHOST/Index.html", true},
        // Look-alikes and other hosts.
        Case{"http://shellapp.localhost./", false}, Case{"http://sub.shellapp.localhost/", false},
        Case{"https://evilshellapp.localhost/", false},
        Case{"https://shellapp.localhost.evil/", false}, Case{"http://127.0.0.1/", false},
        Case{"http://[::1]/", false}, Case{"https://example.invalid/", false},
        Case{"http://localhost/", false}, Case{"https://shellapp.localhost@evil.example/", false},
        Case{"http://evil.example\\@shellapp.localhost/", false},
        Case{"http://shellapp%2elocalhost/", false},
        // Other schemes, whatever their host.
        Case{"file:///etc/passwd", false}, Case{"file://shellapp.localhost/x", false},
        Case{"about:blank", false}, Case{"data:text/html,<p>x</p>", false},
        Case{"blob:shellapp://localhost/1234", false}, Case{"ftp://shellapp.localhost/", false},
        Case{"javascript:alert(1)", false}, Case{"shellipc://localhost/", false},
        Case{"ws://shellapp.localhost/", false}));

TEST(NavigationRule, RefusesAnEmptyScheme) {
  EXPECT_FALSE(app::allow_navigation(shell::Url{"", "", std::string("shellapp.localhost")}));
}

TEST(NavigationRule, RefusesHttpWithoutHost) {
  EXPECT_FALSE(app::allow_navigation(shell::Url{"http:x", "http", std::nullopt}));
}

}  // namespace
