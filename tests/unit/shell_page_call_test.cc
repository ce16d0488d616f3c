// Receiving a page call: text fields from UTF-16 with their invalid parts replaced, and the
// refusals of a name that is not well-formed text and of a body that cannot be read.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/page_call.h"
#include "shell/rejections.h"

namespace {

using nlohmann::json;

// Each unpaired surrogate becomes U+FFFD and clears well_formed, while an embedded NUL is kept
// because the lengths are explicit; a low surrogate followed by a high one is two unpaired units
// and so two replacements.
TEST(PageText, FromUtf16KeepsNulsAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string units;
    std::string text;
    bool well_formed;
  };
  const Case cases[] = {
      {u"term_input", "term_input", true},
      {std::u16string(u"set_title\0x", 11), std::string("set_title\0x", 11), true},
      {u"\u00e9\U0001F600", "\xc3\xa9\xf0\x9f\x98\x80", true},
      {u"nope\xD800x", "nope\xef\xbf\xbdx", false},
      {u"term_resize\xDFFF", "term_resize\xef\xbf\xbd", false},
      {u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd", false},
  };
  for (const Case& c : cases) {
    shell::PageText t = shell::page_text_from_utf16(c.units);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.well_formed, c.well_formed) << c.text;
  }
}

// Records how many times the reply callback ran, plus the resolved flag and the text of its last
// call.
struct Answer {
  int count = 0;
  bool resolved = false;
  std::string json;
};

// Calls accept_call for view "main" with a fresh AppHandle and StateStore, routing every reply
// into answer.
std::optional<shell::Invocation> accept(shell::ReceivedCall received, Answer& answer) {
  return shell::accept_call(std::move(received), "main",
                            shell::AppHandle(nullptr, std::make_shared<shell::StateStore>()),
                            [&answer](bool resolved, std::string text) {
                              ++answer.count;
                              answer.resolved = resolved;
                              answer.json = std::move(text);
                            });
}

// A rejection reaches the page as its message encoded as a JSON string.
std::string rejected(const std::string& text) {
  return json(text).dump();
}

// The body here is readable, so the refusal comes from the name alone; it is rejected exactly
// once, with command_not_found naming the replaced text.
TEST(AcceptCall, NameNotWellFormedIsRefusedAsNotFoundWithItsInvalidPartsReplaced) {
  for (const char16_t* name : {u"term_input\xD800zz", u"term_resize\xDFFF", u"nope\xD800x",
                               u"shell:window|set_title\xDC00"}) {
    Answer answer;
    shell::PageText text = shell::page_text_from_utf16(name);
    auto call = accept({text, shell::SharedText(std::string(R"({"data": [65, 10]})"))}, answer);
    EXPECT_FALSE(call.has_value());
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, rejected(shell::rejection::command_not_found(text.text)));
  }
}

TEST(AcceptCall, UnreadableBodiesAreRefusedAndGoodOnesKeptWhole) {
  const std::string unreadable = rejected(shell::rejection::unreadable_call());
  // A missing body and JSON with a stray "]" after the object are both refused as unreadable.
  for (auto body : {std::optional<std::variant<shell::SharedText, std::vector<uint8_t>>>(),
                    std::optional<std::variant<shell::SharedText, std::vector<uint8_t>>>(
                        shell::SharedText(std::string(R"({"data": [1]} ])")))}) {
    Answer answer;
    EXPECT_FALSE(accept({{"term_input", true}, std::move(body)}, answer));
    EXPECT_EQ(answer.json, unreadable);
  }

  Answer answer;
  // A name with an embedded NUL is accepted whole, and a byte body passes through untouched, with
  // no reply sent yet.
  auto call = accept({{std::string("a\0b", 3), true}, std::vector<uint8_t>{0, 1, 255}}, answer);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(answer.count, 0);
  EXPECT_EQ(call->command, std::string("a\0b", 3));
  EXPECT_EQ(std::get<std::vector<uint8_t>>(call->body), (std::vector<uint8_t>{0, 1, 255}));

  // This call is answered before the next assignment replaces it, so dropping it is not an
  // unanswered drop.
  call->reply.resolve("null");

  Answer dropped;
  call = accept({{"x", true}, shell::SharedText(std::string(R"({"k": "v"})"))}, dropped);
  ASSERT_TRUE(call.has_value());
  // A JSON object body becomes JsonArgs, and member returns a value's JSON text, quotes included.
  EXPECT_EQ(std::get<shell::JsonArgs>(call->body).member("k"), R"("v")");
  // Destroying the invocation without answering it sends a rejection through the callback.
  call.reset();
  EXPECT_EQ(dropped.count, 1) << "a call dropped unanswered is rejected";
}

}  // namespace
