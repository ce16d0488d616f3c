// Which links open_url accepts: the prefix, the byte limit, and the refused characters taken
// as whole UTF-8 characters.

#include <string>

#include <gtest/gtest.h>

#include "bridge/open_url.h"

namespace {

// One row of the link table: a name used as the test name, the link, and whether it must be
// accepted.
struct LinkCase {
  const char* name;
  std::string url;
  bool accepted;
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class LinkAcceptance : public testing::TestWithParam<LinkCase> {};

// Only the accept/refuse answer is checked here; the refusal text is checked below.
TEST_P(LinkAcceptance, FollowsTheLinkRules) {
  EXPECT_EQ(bridge::is_openable_web_link(GetParam().url), GetParam().accepted);
}

const std::string kTwoByte = "\xc3\xa9";  // U+00E9

INSTANTIATE_TEST_SUITE_P(
    Table, LinkAcceptance,
    testing::Values(
        LinkCase{"https", "https://example.com/a?b=c#d", true},
        LinkCase{"http", "http://example.com", true}, LinkCase{"bare_http_prefix", "http://", true},
        LinkCase{"bare_https_prefix", "https://", true},
        LinkCase{"space", "https://example.com/a b", true},
        LinkCase{"nbsp", "https://x/\xc2\xa0", true},
        LinkCase{"accented", "https://x/caf\xc3\xa9", true},
        LinkCase{"u0100", "https://x/\xc4\x80", true},
        LinkCase{"emoji", "https://x/\xf0\x9f\x98\x80", true},
        LinkCase{"upper_case_scheme", "HTTPS://example.com", false},
        LinkCase{"mixed_case_scheme", "Http://example.com", false},
        LinkCase{"file", "file:///etc/passwd", false}, LinkCase{"mailto", "mailto:a@b.c", false},
        LinkCase{"ftp", "ftp://example.com", false}, LinkCase{"no_scheme", "example.com", false},
        LinkCase{"empty", "", false}, LinkCase{"short_prefix", "http:/", false},
        LinkCase{"leading_space", " https://x", false}, LinkCase{"tab", "https://x/\ty", false},
        LinkCase{"line_feed", "https://x/\ny", false},
        LinkCase{"carriage_return", "https://x/\ry", false},
        LinkCase{"nul", std::string("https://x/\0y", 12), false},
        LinkCase{"unit_separator", "https://x/\x1f", false},
        LinkCase{"double_quote", "https://x/\"", false},
        LinkCase{"delete", "https://x/\x7f", false}, LinkCase{"u0085", "https://x/\xc2\x85", false},
        LinkCase{"u009f", "https://x/\xc2\x9f", false},
        LinkCase{"lone_continuation", "https://x/\x80", false},
        LinkCase{"truncated", "https://x/\xc3", false},
        LinkCase{"overlong_quote", "https://x/\xc0\xa2", false},
        LinkCase{"surrogate", "https://x/\xed\xa0\x80", false},
        LinkCase{"above_unicode", "https://x/\xf4\x90\x80\x80", false},
        LinkCase{"invalid_lead", "https://x/\xff", false},
        LinkCase{"exactly_4096", "https://" + std::string(4096 - 8, 'a'), true},
        LinkCase{"4097", "https://" + std::string(4097 - 8, 'a'), false},
        LinkCase{"2044_two_byte_chars", "https://" + repeat(kTwoByte, 2044), true},
        LinkCase{"2045_two_byte_chars", "https://" + repeat(kTwoByte, 2045), false}),
    [](const testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// A wrong scheme, a refused character and invalid UTF-8 all get the same message, so the reply
// does not say which rule failed.
TEST(OpenUrl, RefusedLinksShareOneText) {
  for (const char* url : {"ftp://x", "https://x/\"", "https://x/\xff"}) {
    auto result = bridge::open_url(url);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "Only web links can be opened") << url;
  }
}

}  // namespace
