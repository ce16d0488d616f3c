#include "app/debug_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DebugPort, PrefixIsTheDefaultSwitchAndTheDebuggingSwitch) {
  EXPECT_EQ(app::kDebugArgsPrefix.size(), 87u);
  EXPECT_EQ(shell::kDefaultBrowserArgs.size(), 62u);
  EXPECT_TRUE(app::kDebugArgsPrefix.starts_with(shell::kDefaultBrowserArgs));
  EXPECT_EQ(app::kDebugArgsPrefix.substr(62), " --remote-debugging-port=");
}

TEST(DebugPort, TextFor9222Is91Bytes) {
  auto text = app::debug_browser_args("9222");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 91u);
  EXPECT_EQ(*text,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--remote-debugging-port=9222");
}

TEST(DebugPort, AcceptedValuesPassUnchanged) {
  for (const char* value : {"0", "00000", "65536", "99999", "1", "09222"}) {
    auto text = app::debug_browser_args(value);
    ASSERT_TRUE(text) << value;
    EXPECT_EQ(*text, std::string(app::kDebugArgsPrefix) + value);
  }
}

TEST(DebugPort, RejectedValues) {
  EXPECT_FALSE(app::debug_port_accepted(std::nullopt));
  for (const std::string& value :
       std::vector<std::string>{"", "123456", " 9222", "9222 ", "+9222", "-1", "92a2", "9 22",
                                "\xEF\xBC\x99\xEF\xBC\x92",  // full-width digits
                                "\xD9\xA9",                  // Arabic-Indic nine
                                "92\xFF", "\xC0\xB9",        // not UTF-8; an overlong '9'
                                "92\xED\xA0\x80",            // a Windows value with a lone
                                                             // surrogate, as it is read
                                std::string("92\0"
                                            "2",
                                            4)}) {
    EXPECT_FALSE(app::debug_port_accepted(value)) << value;
    EXPECT_FALSE(app::debug_browser_args(value)) << value;
  }
}

}  // namespace
