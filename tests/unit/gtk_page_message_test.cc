// The GTK backend's reading of a page call's message, on the engine's own values: every field
// whole (NULs kept, an unpaired surrogate not cut off but told), as the message handler gets it.

#include <jsc/jsc.h>

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/page_message.h"

namespace {

class PageMessage : public testing::Test {
 protected:
  ~PageMessage() override { g_object_unref(context_); }

  // The message that a page script posts, written as a JS expression.
  shell::gtk::PageMessage read(const char* expression) {
    JSCValue* message = jsc_context_evaluate(context_, expression, -1);
    shell::gtk::PageMessage out = shell::gtk::read_page_message(message);
    g_object_unref(message);
    return out;
  }

  JSCContext* context_ = jsc_context_new();
};

TEST_F(PageMessage, NamesAndKeysAreReadWhole) {
  struct Case {
    const char* message;
    std::string command;
    bool well_formed;
  };
  const Case cases[] = {
      {"({cmd: 'term_input', args: '{}', key: 'k'})", "term_input", true},
      {"({cmd: 'shell:window|set_title\\u0000x', args: '{}', key: 'k'})",
       std::string("shell:window|set_title\0x", 24), true},
      {"({cmd: 'term_input\\uD800zz', args: '{}', key: 'k'})", "term_input\xef\xbf\xbdzz", false},
      {"({cmd: 'term_resize\\uDFFF', args: '{}', key: 'k'})", "term_resize\xef\xbf\xbd", false},
      {"({cmd: '\\u00e9\\uD83D\\uDE00', args: '{}', key: 'k'})", "\xc3\xa9\xf0\x9f\x98\x80", true},
  };
  for (const Case& c : cases) {
    auto read_back = read(c.message);
    EXPECT_EQ(read_back.call.command.text, c.command) << c.message;
    EXPECT_EQ(read_back.call.command.well_formed, c.well_formed) << c.message;
    ASSERT_TRUE(read_back.key) << c.message;
    EXPECT_EQ(read_back.key->text, "k");
  }

  auto key = read("({cmd: 'x', args: '{}', key: 'k\\u0000more'})").key;
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text, std::string("k\0more", 6));
  key = read("({cmd: 'x', args: '{}', key: 'k\\uDBFF'})").key;
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->well_formed);
  EXPECT_FALSE(read("({cmd: 'x', args: '{}', key: 5})").key);
}

TEST_F(PageMessage, BodiesAreReadWholeOrNotAtAll) {
  auto args = read("({cmd: 'x', args: '{\"data\": [1]}\\u0000 ', key: ''})").call.body;
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<shell::SharedText>(*args).view(), std::string("{\"data\": [1]}\0 ", 15));
  // Cut at the surrogate this would be a good call.
  EXPECT_FALSE(read("({cmd: 'x', args: '{\"data\": [1]}\\uD800', key: ''})").call.body);

  auto bytes = read("({cmd: 'x', bytes: '\\u0001\\u0000\\u00ff', key: ''})").call.body;
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(*bytes), (std::vector<uint8_t>{1, 0, 255}));
  EXPECT_FALSE(read("({cmd: 'x', bytes: 'a\\uDC00', key: ''})").call.body);
  EXPECT_FALSE(read("({cmd: 'x', bytes: '\\u0100', key: ''})").call.body);
  EXPECT_FALSE(read("({cmd: 'x', key: ''})").call.body);
  EXPECT_FALSE(read("({cmd: 'x', args: {}, key: ''})").call.body);
}

}  // namespace
