// Reading command arguments from a call: the number, array and string rules, and the
// rejection texts for absent keys, byte payloads and refused values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/args.h"
#include "shell/rejections.h"

namespace {

using nlohmann::json;

// Builds a call to the given command, term_resize unless told otherwise, with the string "main",
// an AppHandle over nullptr and a fresh StateStore, and a default Reply; tests then change
// command, body or app on the result directly.
shell::Invocation call_with(shell::CallBody body, std::string command = "term_resize") {
  return shell::Invocation{std::move(command), std::move(body), "main",
                           shell::AppHandle(nullptr, std::make_shared<shell::StateStore>()),
                           shell::Reply()};
}

// Arguments as the page sends them: their JSON text.
shell::Invocation call_from_text(const std::string& json_text) {
  // value() is taken without a check, so every text passed here must parse as one JSON value.
  return call_with(shell::JsonArgs::from_text(shell::SharedText(json_text)).value());
}

// found is the tail after "found " in the refusal text, and matters only when value is empty.
struct U16Case {
  const char* args;
  std::optional<uint16_t> value;  // accepted value, or refused
  const char* found = nullptr;    // the description's tail when refused
};

class ArgU16 : public testing::TestWithParam<U16Case> {};

// Only JSON integers from 0 to 65535 pass: -0 reads as 0, but a number written with a fraction or
// exponent is a float and refused even when whole, and the refusal reprints it in float form, so
// 2.4e1 and 24e0 both show as "24.0".
TEST_P(ArgU16, AcceptsOnlyIntegersInRange) {
  const U16Case& c = GetParam();
  auto call = call_from_text(c.args);
  auto result = shell::arg_u16(call, "rows");
  if (c.value) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *c.value);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              shell::rejection::invalid_argument(
                  "term_resize", "rows",
                  std::string("expected an integer from 0 to 65535, found ") + c.found));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgU16,
    testing::Values(U16Case{R"({"rows": 0})", 0}, U16Case{R"({"rows": 24})", 24},
                    U16Case{R"({"rows": 65535})", 65535}, U16Case{R"({"rows": -0})", 0},
                    U16Case{R"({"rows": 65536})", std::nullopt, "65536"},
                    U16Case{R"({"rows": 18446744073709551615})", std::nullopt,
                            "18446744073709551615"},
                    U16Case{R"({"rows": -1})", std::nullopt, "-1"},
                    U16Case{R"({"rows": 24.5})", std::nullopt, "24.5"},
                    U16Case{R"({"rows": 24.0})", std::nullopt, "24.0"},
                    U16Case{R"({"rows": 2.4e1})", std::nullopt, "24.0"},
                    U16Case{R"({"rows": 24e0})", std::nullopt, "24.0"},
                    U16Case{R"({"rows": "24"})", std::nullopt, "a string"},
                    U16Case{R"({"rows": null})", std::nullopt, "null"},
                    U16Case{R"({"rows": true})", std::nullopt, "a boolean"},
                    U16Case{R"({"rows": false})", std::nullopt, "a boolean"},
                    U16Case{R"({"rows": "\u0032"})", std::nullopt, "a string"},
                    U16Case{R"({"rows": [24]})", std::nullopt, "an array"},
                    U16Case{R"({"rows": {"v": 24}})", std::nullopt, "an object"}));

// A body built from code holds signed integers, so the reader must accept that kind too; -3 must
// still be refused.
TEST(ArgU16, AcceptsIntegersBuiltInCode) {
  // A body built in code holds signed integers, not the parser's unsigned kind.
  auto call = call_with(shell::JsonArgs(json{{"rows", 24}, {"cols", int64_t{-3}}}));
  EXPECT_EQ(shell::arg_u16(call, "rows").value(), 24);
  EXPECT_FALSE(shell::arg_u16(call, "cols").ok());
}

struct BytesCase {
  const char* args;
  std::optional<std::vector<uint8_t>> value;
  const char* description = nullptr;
};

class ArgBytes : public testing::TestWithParam<BytesCase> {};

// The command is switched to term_input so the expected refusal shows that rejections name the
// call's own command.
TEST_P(ArgBytes, AcceptsOnlyArraysOfBytes) {
  const BytesCase& c = GetParam();
  auto call = call_from_text(c.args);
  call.command = "term_input";
  auto result = shell::arg_bytes(call, "data");
  if (c.value) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *c.value);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              shell::rejection::invalid_argument("term_input", "data", c.description));
  }
}

// An element that is not an integer from 0 to 255 is refused with its index, while a data value
// that is not an array gets the array wording instead; a whole float such as 1.0 is refused, and
// 1e2 is shown as "100.0".
INSTANTIATE_TEST_SUITE_P(
    Table, ArgBytes,
    testing::Values(BytesCase{R"({"data": []})", std::vector<uint8_t>{}},
                    BytesCase{R"({"data": [0, 104, 255]})", std::vector<uint8_t>{0, 104, 255}},
                    BytesCase{R"({"data": [1, 256]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 1, found 256"},
                    BytesCase{R"({"data": [-1]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found -1"},
                    BytesCase{R"({"data": [1.5]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found 1.5"},
                    BytesCase{R"({"data": [1.0]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found 1.0"},
                    BytesCase{R"({"data": [[1]]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found an array"},
                    BytesCase{R"({"data": "abc"})", std::nullopt,
                              "expected an array of integers from 0 to 255, found a string"},
                    BytesCase{R"({"data": {"0": 1}})", std::nullopt,
                              "expected an array of integers from 0 to 255, found an object"},
                    // The reader walks the text: spacing, escaped keys, the last of duplicate
                    // keys, members of nested objects, and each kind of element.
                    BytesCase{" {\"data\" :\n[ 1 ,2\t, -0 ] } ", std::vector<uint8_t>{1, 2, 0}},
                    BytesCase{R"({"d\u0061ta": [7], "x": "]"})", std::vector<uint8_t>{7}},
                    BytesCase{R"({"data": [1], "data": [2, 3]})", std::vector<uint8_t>{2, 3}},
                    BytesCase{R"({"s": "\"data\": [9]", "data": [4]})", std::vector<uint8_t>{4}},
                    BytesCase{"\xEF\xBB\xBF{\"data\": [5]}", std::vector<uint8_t>{5}},
                    BytesCase{R"({"data": [1000]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found 1000"},
                    BytesCase{R"({"data": [1e2]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found 100.0"},
                    BytesCase{R"({"data": [0, "1"]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 1, found a string"},
                    BytesCase{R"({"data": [null]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 0, found null"},
                    BytesCase{R"({"data": [2, {"a": [1]}]})", std::nullopt,
                              "expected an integer from 0 to 255 at index 1, found an object"},
                    BytesCase{R"({"data": true})", std::nullopt,
                              "expected an array of integers from 0 to 255, found a boolean"}));

// Only members of the top-level object are arguments: a data key inside a nested object or inside
// an array element is ignored, so the key is reported missing.
TEST(ArgBytes, NestedKeysAreNotArguments) {
  auto call = call_from_text(R"({"x": {"data": [1]}, "y": [{"data": [2]}]})");
  EXPECT_EQ(shell::arg_bytes(call, "data").error(),
            shell::rejection::missing_argument("term_resize", "data"));
}

// One JSON value of any kind, with surrounding whitespace, is accepted; refused are empty or
// truncated text, trailing text, a leading zero, single quotes, an escaped lone surrogate, a raw
// byte that is not UTF-8, and a trailing comma.
TEST(JsonArgs, TakesOnlyOneWholeJsonValue) {
  for (const char* text : {R"({"rows": 1})", " [1, 2] ", "null", R"("\u00e9")"}) {
    EXPECT_TRUE(shell::JsonArgs::from_text(shell::SharedText(text))) << text;
  }
  for (const char* text : {"", "{", R"({"rows": 1} x)", R"({"rows": 01})", "{'a': 1}",
                           R"("\ud800")", "\"\xff\"", R"({"a": 1,})"}) {
    EXPECT_FALSE(shell::JsonArgs::from_text(shell::SharedText(text))) << text;
  }
}

TEST(ArgString, ResolvesEscapesAndRefusesOtherTypes) {
  auto call = call_from_text(R"({"url": "https://x/\u00e9\"\\", "n": 5})");
  call.command = "open_url";
  EXPECT_EQ(shell::arg_string(call, "url").value(), "https://x/\xc3\xa9\"\\");
  auto refused = shell::arg_string(call, "n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            shell::rejection::invalid_argument("open_url", "n", "expected a string, found 5"));
}

// The found text names the kind for null, booleans, arrays and objects but reprints numbers: an
// integer as written, a float in its decimal form, so -0.5e3 shows as "-500.0".
TEST(ArgString, RefusalsNameEachOtherKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "a boolean"},
      {"false", "a boolean"},
      {"-0.5e3", "-500.0"},
      {"12", "12"},
      {"[\"x\"]", "an array"},
      {"{\"u\": \"x\"}", "an object"},
      {" [] ", "an array"},
  };
  for (const auto& [value, kind] : cases) {
    // Each value becomes the url member of a one-member object.
    auto call = call_from_text(std::string(R"({"url": )") + value + "}");
    call.command = "open_url";
    EXPECT_EQ(shell::arg_string(call, "url").error(),
              shell::rejection::invalid_argument("open_url", "url",
                                                 std::string("expected a string, found ") + kind))
        << value;
  }
}

// Arguments are looked up by key, so a body that is an array, null or a string reports the key as
// missing rather than as a wrong type.
TEST(ArgLookup, AbsentKeyNonObjectAndBytePayloadAreRefusedByKey) {
  const std::string missing = shell::rejection::missing_argument("term_resize", "cols");
  EXPECT_EQ(shell::arg_u16(call_from_text(R"({"rows": 1})"), "cols").error(), missing);
  EXPECT_EQ(shell::arg_u16(call_from_text(R"([1, 2])"), "cols").error(), missing);
  EXPECT_EQ(shell::arg_u16(call_from_text(R"(null)"), "cols").error(), missing);
  EXPECT_EQ(shell::arg_u16(call_from_text(R"("cols")"), "cols").error(), missing);

  shell::Invocation raw = call_with(shell::JsonArgs(json::object()));
  // Replacing the JSON body with raw bytes makes every reader refuse by key with byte_payload,
  // whatever type it wanted.
  raw.body = std::vector<uint8_t>{1, 2, 3};
  EXPECT_EQ(shell::arg_u16(raw, "rows").error(),
            shell::rejection::byte_payload("term_resize", "rows"));
  EXPECT_EQ(shell::arg_bytes(raw, "data").error(),
            shell::rejection::byte_payload("term_resize", "data"));
  EXPECT_EQ(shell::arg_string(raw, "url").error(),
            shell::rejection::byte_payload("term_resize", "url"));
}

// arg_state finds a value by its type in the call's StateStore; the key is used only in the
// refusal, which names the command and the key when that type was never managed.
TEST(ArgState, FindsManagedStateOrNamesTheKey) {
  struct Registered {
    int value = 7;
  };
  struct Unregistered {};
  auto call = call_with(shell::JsonArgs(json::object()));
  auto store = std::make_shared<shell::StateStore>();
  // manage takes the value through a unique_ptr; its field, 7, must read back through arg_state
  // below.
  store->manage(std::make_unique<Registered>());
  call.app = shell::AppHandle(nullptr, store);
  auto found = shell::arg_state<Registered>(call, "state");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value()->value, 7);
  EXPECT_EQ(shell::arg_state<Unregistered>(call, "state").error(),
            shell::rejection::state_not_managed("term_resize", "state"));
}

// Refusal texts quote the command and key in backquotes, and command_not_found keeps the name's
// case as given; for byte_payload only the quoted key is checked.
TEST(Rejections, NameTheCommandAndTheKey) {
  EXPECT_EQ(shell::rejection::command_not_found("term_Start"), "command `term_Start` not found");
  EXPECT_EQ(shell::rejection::missing_argument("term_resize", "cols"),
            "command `term_resize`: missing argument `cols`");
  EXPECT_EQ(shell::rejection::invalid_argument("term_resize", "rows", "why"),
            "command `term_resize`: invalid argument `rows`: why");
  EXPECT_NE(shell::rejection::byte_payload("term_input", "data").find("`data`"), std::string::npos);
}

}  // namespace
