#include "os/windows_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "os/paths.h"

namespace {

using os::EnvVar;

TEST(WindowsRules, QuoteArgTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\\b", "a\\\\b"},
      {"a\\", "a\\"},
      {"\"", "\\\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb", "a\nb"},
      // WTF-8 (an unpaired surrogate) is carried byte for byte.
      {"a\xed\xa0\x80 b", "\"a\xed\xa0\x80 b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(os::quote_windows_arg(c.in), c.out) << c.in;
}

// The splitting rules CommandLineToArgvW applies to the arguments after the program name
// (written out here so the round trip is checked on every platform).
std::vector<std::string> split_windows_args(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsRules, CommandLineSplitsBackToTheArguments) {
  const std::vector<std::string> args = {"C:\\my root\\app\\build\\windows\\launch.sh",
                                         "0",
                                         "65535",
                                         "",
                                         "tab\there",
                                         "quote\"in",
                                         "end\\",
                                         "space end\\",
                                         "\\\\\"",
                                         "a\\\\b c"};
  std::vector<std::string> argv{"C:\\my root\\bash.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string line = os::build_windows_command_line(argv);
  ASSERT_EQ(line.rfind("\"C:\\my root\\bash.exe\" ", 0), 0u) << line;
  EXPECT_EQ(split_windows_args(line.substr(std::string("\"C:\\my root\\bash.exe\"").size())), args);
}

TEST(WindowsRules, CommandLineOfTheLinkHandler) {
  EXPECT_EQ(os::build_windows_command_line(
                {"rundll32.exe", "url.dll,FileProtocolHandler", "https://example.com/a b\\"}),
            "\"rundll32.exe\" url.dll,FileProtocolHandler \"https://example.com/a b\\\\\"");
  EXPECT_EQ(os::build_windows_command_line({"p"}), "\"p\"");
}

TEST(WindowsRules, OverridesReplaceNamesByThePlatformsRule) {
  using os::EnvNameCase;
  const std::vector<EnvVar> inherited = {
      {"PATH", "/bin"},     {"msystem", "MINGW64"},       {"HOME", "/root"},
      {"MSystem", "again"}, {"Tamblix_Terminal", "mine"}, {"TAMBLIX_START_DIR", "inherited"}};
  const std::vector<EnvVar> overrides = {
      {"MSYSTEM", "MSYS"}, {"CHERE_INVOKING", "1"}, {"TAMBLIX_TERMINAL", "window"}};
  struct Case {
    EnvNameCase names;
    std::vector<EnvVar> expected;
  } cases[] = {
      // Windows: one variable of each name, whatever its case; the first one's place is kept.
      {EnvNameCase::kIgnored,
       {{"PATH", "/bin"},
        {"MSYSTEM", "MSYS"},
        {"HOME", "/root"},
        {"TAMBLIX_TERMINAL", "window"},
        {"TAMBLIX_START_DIR", "inherited"},
        {"CHERE_INVOKING", "1"}}},
      // Linux: names that differ in case are other variables, and stay as they were.
      {EnvNameCase::kSignificant,
       {{"PATH", "/bin"},
        {"msystem", "MINGW64"},
        {"HOME", "/root"},
        {"MSystem", "again"},
        {"Tamblix_Terminal", "mine"},
        {"TAMBLIX_START_DIR", "inherited"},
        {"MSYSTEM", "MSYS"},
        {"CHERE_INVOKING", "1"},
        {"TAMBLIX_TERMINAL", "window"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names == EnvNameCase::kIgnored ? "case ignored" : "case significant");
    EXPECT_EQ(os::apply_env_overrides(inherited, overrides, c.names), c.expected);
    // An exact name is replaced in place by either rule, and a second one of it dropped.
    EXPECT_EQ(os::apply_env_overrides({{"A", "0"}, {"B", "b"}, {"A", "00"}}, {{"A", "1"}}, c.names),
              (std::vector<EnvVar>{{"A", "1"}, {"B", "b"}}));
  }
  // The later of two overrides of one name wins.
  EXPECT_EQ(os::apply_env_overrides({}, {{"a", "1"}, {"A", "2"}}, EnvNameCase::kIgnored),
            (std::vector<EnvVar>{{"A", "2"}}));
  EXPECT_EQ(os::apply_env_overrides({}, {{"a", "1"}, {"A", "2"}}, EnvNameCase::kSignificant),
            (std::vector<EnvVar>{{"a", "1"}, {"A", "2"}}));
  // Linux names are bytes: two that are not UTF-8 are told apart even where their text forms
  // would be alike.
  EXPECT_EQ(os::apply_env_overrides({{"N\xff", "1"}}, {{"N\xfe", "2"}}, EnvNameCase::kSignificant),
            (std::vector<EnvVar>{{"N\xff", "1"}, {"N\xfe", "2"}}));
}

TEST(WindowsRules, EnvironmentBlockSortedWithoutRegardToCase) {
  const std::vector<EnvVar> env = {{"b", "2"},   {"_U", "u"},  {"A", "1"},
                                   {"a_b", "x"}, {"A-B", "y"}, {"Path", "é"}};
  // Upper-case fold, then ordinal: '-' < 'A'..'Z' < '_'; "A" before "A-B" (names compared, not
  // whole entries).
  using namespace std::string_literals;
  const std::u16string expected = u"A=1\0A-B=y\0a_b=x\0b=2\0Path=\u00e9\0_U=u\0\0"s;
  EXPECT_EQ(os::build_windows_environment_block(env), expected);
  EXPECT_EQ(os::build_windows_environment_block({}), std::u16string(2, u'\0'));
}

// A UTF-16 string given code unit by code unit, so unpaired surrogates can be written.
std::u16string units(std::initializer_list<char16_t> list) {
  return std::u16string(list);
}

TEST(WindowsRules, EnvironmentBlockCarriesUnpairedSurrogates) {
  // Values and names in WTF-8 reach the block as the code units they stand for; names sort by
  // code unit, so U+1F600 (D83D DE00) sorts before U+FFFD and after a lone D800.
  const std::vector<EnvVar> env = {{"\xef\xbf\xbd", "r"},
                                   {"\xf0\x9f\x98\x80", "s"},
                                   {"\xed\xa0\x80", "t"},
                                   {"TAMBLIX_START_DIR", "C:\\a\xed\xb0\x80"}};
  const std::u16string expected =
      units({u'T',   u'A',   u'M', u'B', u'L', u'I', u'X', u'_',  u'S', u'T',   u'A', u'R', u'T',
             u'_',   u'D',   u'I', u'R', u'=', u'C', u':', u'\\', u'a', 0xDC00, 0,  // first entry
             0xD800, u'=',   u't', 0,                                               // lone lead
             0xD83D, 0xDE00, u'=', u's', 0,                                         // a pair
             0xFFFD, u'=',   u'r', 0,    0});
  EXPECT_EQ(os::build_windows_environment_block(env), expected);
  // An override replaces an inherited name that differs only in case, the surrogate included.
  EXPECT_EQ(os::apply_env_overrides({{"x\xed\xa0\x80", "1"}}, {{"X\xed\xa0\x80", "2"}},
                                    os::EnvNameCase::kIgnored),
            (std::vector<EnvVar>{{"X\xed\xa0\x80", "2"}}));
}

TEST(WindowsRules, Wtf8CarriesEveryUtf16StringUnchanged) {
  struct Case {
    std::u16string utf16;
    std::string wtf8;
  } cases[] = {
      {u"", ""},
      {u"a\u00e9\u20ac\U0001F600", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {u"\uFFFD", "\xef\xbf\xbd"},
      {units({0xD800, u'x'}), "\xed\xa0\x80x"},
      {units({u'x', 0xDBFF}), "x\xed\xaf\xbf"},  // a lead surrogate at the end
      {units({0xDC00}), "\xed\xb0\x80"},
      {units({0xDFFF, u'y'}), "\xed\xbf\xbfy"},
      {units({0xDC00, 0xD800}), "\xed\xb0\x80\xed\xa0\x80"},              // trail before lead
      {units({0xD800, 0xD800, 0xDC00}), "\xed\xa0\x80\xf0\x90\x80\x80"},  // lone lead, pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::utf16_to_wtf8(c.utf16), c.wtf8) << c.wtf8;
    EXPECT_EQ(os::wtf8_to_utf16(c.wtf8), c.utf16) << c.wtf8;
  }
  // Only one way: a lead and a trail written apart form their pair in UTF-16; bytes that are
  // not WTF-8 become U+FFFD as in UTF-8.
  EXPECT_EQ(os::wtf8_to_utf16("\xed\xa0\x80\xed\xb0\x80"), units({0xD800, 0xDC00}));
  EXPECT_EQ(os::wtf8_to_utf16("a\xff"
                              "b\xed\xa0"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(os::wtf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");
}

TEST(WindowsRules, Utf16Conversions) {
  EXPECT_EQ(os::utf8_to_utf16("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(os::utf16_to_utf8(u"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // Invalid UTF-8 and unpaired surrogates become U+FFFD.
  EXPECT_EQ(os::utf8_to_utf16("a\xff"
                              "b\xe2\x82"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(os::utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
}

TEST(WindowsRules, PathJoin) {
  struct Case {
    const char* base;
    const char* out;
  } cases[] = {
      {"", "runtime"},
      {"C:\\root", "C:\\root\\runtime"},
      {"C:\\root\\", "C:\\root\\runtime"},
      {"C:/root/", "C:/root/runtime"},
      {"C:", "C:runtime"},
      {"rel", "rel\\runtime"},
      {"1:", "1:\\runtime"},
      {"C:\\r\xed\xa0\x80", "C:\\r\xed\xa0\x80\\runtime"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::join_windows_path(c.base, "runtime"), c.out) << c.base;
  std::string path = "C:\\my root";
  for (const char* word : {"runtime", "usr", "bin", "bash.exe"})
    path = os::join_windows_path(path, word);
  EXPECT_EQ(path, "C:\\my root\\runtime\\usr\\bin\\bash.exe");
}

}  // namespace
