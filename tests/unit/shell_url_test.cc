#include "shell/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* text;
  const char* scheme;
  std::optional<std::string> host;
};

// Names each parameterised case by its input text in the test output.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.text;
}

class ParseUrl : public testing::TestWithParam<Case> {};

TEST_P(ParseUrl, SplitsSchemeAndHost) {
  auto url = shell::parse_url(GetParam().text);
  ASSERT_TRUE(url) << GetParam().text;
  EXPECT_EQ(url->href, GetParam().text);
  EXPECT_EQ(url->scheme, GetParam().scheme);
  EXPECT_EQ(url->host, GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    testing::Values(Case{"HTTP://Example.COM:80/Path", "http", "example.com"},
                    Case{"https://u:p@host:1/p?q#f", "https", "host"},
                    Case{"https://a@b@host/", "https", "host"},
                    Case{"http://host?q", "http", "host"}, Case{"http://host#f", "http", "host"},
                    Case{"http://host\\path", "http", "host"},
                    Case{"http://[::1]:8080/", "http", "[::1]"},
                    Case{"shellapp://localhost/index.html", "shellapp", "localhost"},
                    Case{"file:///etc", "file", ""}, Case{"about:blank", "about", std::nullopt},
                    Case{"data:text/plain,x", "data", std::nullopt},
                    Case{"blob:https://h/uuid", "blob", std::nullopt},
                    Case{"a+b-c.d:x", "a+b-c.d", std::nullopt}));

TEST(ParseUrl, RefusesWhatIsNotAUrl) {
  for (const char* text : {"", "index.html", ":x", "1http://h/", "ht tp://h/", "http://h/ x",
                           "http://h/\t", "http://h/\x7f", "http://[::1/", "http://", "http:/x",
                           "https:", "http://:80/", "http://u@/"}) {
    EXPECT_FALSE(shell::parse_url(text)) << text;
  }
}

}  // namespace
