// The WebView2 backend's pure parts: reading and writing web messages, the local origin, the
// served files' headers, DPI sizes and the default browser arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/browser_args.h"
#include "shell/web_messages.h"
#include "shell/windows_rules.h"

namespace shell::webview2 {
namespace {

using nlohmann::json;

// Keeps the message only when it is a call; hello, pull and unreadable text all give nullopt, so
// each test can assert on the result directly.
std::optional<CallMessage> call_of(std::u16string_view text) {
  auto message = read_page_message(text);
  if (!message) return std::nullopt;
  auto* call = std::get_if<CallMessage>(&*message);
  if (call == nullptr) return std::nullopt;
  return *call;
}

TEST(WebMessages, CallsWithArgumentsOrBytes) {
  // The key is taken as given here, and the second call shows that a missing key reads as empty.
  auto call = call_of(
      uR"({"kind":"call","id":7,"cmd":"term_resize","args":"{\"rows\":24,\"cols\":80}","key":"k1"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->call.command.text, "term_resize");
  EXPECT_TRUE(call->call.command.well_formed);
  ASSERT_TRUE(call->call.body);
  // The arguments stay text, checked and read by the shell's call reader.
  EXPECT_EQ(std::get<shell::SharedText>(*call->call.body).view(), R"({"rows":24,"cols":80})");
  EXPECT_EQ(call->key, "k1");

  // Every byte value 0..255, one character each, NUL and escapes included.
  call = call_of(
      u" {\"bytes\":\"\\u0000a\\u00ff\u00e9\\\"\",\"cmd\":\"term_input\",\"id\":0,\"kind\":"
      u"\"call\"} ");
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->call.body);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(*call->call.body),
            (std::vector<uint8_t>{0x00, 'a', 0xff, 0xe9, '"'}));
  EXPECT_EQ(call->key, "");
}

TEST(WebMessages, NamesReadWhole) {
  // A NUL stays in the name; a lone surrogate becomes U+FFFD and is remembered; a pair is one
  // character.
  auto call = call_of(uR"({"kind":"call","id":1,"cmd":"term_start\u0000x","args":"{}"})");
  ASSERT_TRUE(call);
  // The length constructor keeps the NUL; the literal alone would stop at it.
  EXPECT_EQ(call->call.command.text, std::string("term_start\0x", 12));
  EXPECT_TRUE(call->call.command.well_formed);

  call = call_of(uR"({"kind":"call","id":1,"cmd":"a\ud800b\udc00","args":"{}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->call.command.text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(call->call.command.well_formed);

  // A raw lone high surrogate in the text itself, not an escape, is replaced too and marks the
  // name as not well formed.
  std::u16string raw = u"{\"kind\":\"call\",\"id\":1,\"cmd\":\"x";
  raw += char16_t(0xDBFF);
  raw += u"\",\"args\":\"{}\"}";
  call = call_of(raw);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->call.command.text, "x\xEF\xBF\xBD");
  EXPECT_FALSE(call->call.command.well_formed);

  // An escaped surrogate pair joins into one code point, encoded as four UTF-8 bytes.
  call = call_of(uR"({"kind":"call","id":1,"cmd":"\ud83d\ude00","args":"{}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->call.command.text, "\xF0\x9F\x98\x80");
  EXPECT_TRUE(call->call.command.well_formed);
}

TEST(WebMessages, CallsThatCannotBeReadKeepTheirId) {
  int index = 0;
  for (const char16_t* text : {
           uR"({"kind":"call","id":3,"args":"{}"})",                    // no command
           uR"({"kind":"call","id":3,"cmd":5,"args":"{}"})",            // not a string
           uR"({"kind":"call","id":3,"cmd":"x"})",                      // no body
           uR"({"kind":"call","id":3,"cmd":"x","args":{"a":1}})",       // args not JSON text
           uR"({"kind":"call","id":3,"cmd":"x","args":"\"\ud800\""})",  // args ill-formed
           uR"({"kind":"call","id":3,"cmd":"x","bytes":"\u0100"})",     // not a byte
       }) {
    auto call = call_of(text);
    ASSERT_TRUE(call) << "case " << index;
    ++index;
    EXPECT_EQ(call->id, 3u);
    // Each case fails at a different check: command missing or not a string, neither args nor
    // bytes, args not a string, args text holding a lone surrogate, or a bytes character above
    // U+00FF. In all of them the body is empty, including the two where only the command is wrong.
    EXPECT_FALSE(call->call.body);
  }
}

TEST(WebMessages, IgnoredMessages) {
  int index = 0;
  for (const char16_t* text : {
           u"",
           u"null",
           u"[]",
           u"\"call\"",
           u"{",
           u"{}",
           uR"({"kind":"nope"})",
           uR"({"kind":"call","cmd":"x","args":"{}"})",          // no id
           uR"({"kind":"call","id":-1,"cmd":"x","args":"{}"})",  // not an id
           uR"({"kind":"call","id":1.5,"cmd":"x","args":"{}"})",
           uR"({"kind":"call","id":1e3,"cmd":"x","args":"{}"})",
           uR"({"kind":"call","id":"1","cmd":"x","args":"{}"})",
           uR"({"kind":"call","id":18446744073709551616,"cmd":"x","args":"{}"})",
           uR"({"kind":"pull"})",
           uR"({"kind":"pull","max":null})",
           uR"({"kind":"pull","max":-5})",
           uR"({"kind":"hello"} x)",
           uR"({"kind":"hello",})",
           u"{\"kind\":\"hel\nlo\"}",
       }) {
    // Each of these is refused whole: text that is not one JSON object, an unknown kind, a call
    // without an id written as a non-negative integer that fits 64 bits (so 1e3 and 2^64 fail), a
    // pull without a non-negative max, trailing text, a trailing comma, or a raw newline inside a
    // string.
    EXPECT_FALSE(read_page_message(text)) << "case " << index;
    ++index;
  }
}

TEST(WebMessages, HelloAndPulls) {
  auto hello = read_page_message(uR"({"kind":"hello","extra":[1,{"a":[true,null]}]})");
  ASSERT_TRUE(hello);
  EXPECT_TRUE(std::holds_alternative<HelloMessage>(*hello));

  // max takes the full unsigned 64-bit range; 18446744073709551615 is UINT64_MAX, one below the id
  // refused above.
  auto pull = read_page_message(uR"({"kind":"pull","max":18446744073709551615,"key":"k"})");
  ASSERT_TRUE(pull);
  ASSERT_TRUE(std::holds_alternative<PullMessage>(*pull));
  EXPECT_EQ(std::get<PullMessage>(*pull).max, UINT64_MAX);
  EXPECT_EQ(std::get<PullMessage>(*pull).key, "k");

  // Deeply nested values are refused, not followed without end.
  std::u16string deep = uR"({"kind":"hello","x":)";
  for (int i = 0; i < 100000; ++i) deep += u'[';
  EXPECT_FALSE(read_page_message(deep));
}

TEST(WebMessages, Replies) {
  // The answer is passed as JSON text and embedded as the value, so "null" becomes a JSON null and
  // the quoted message becomes a plain string.
  EXPECT_EQ(json::parse(reply_message(4, true, "null")),
            json({{"kind", "reply"}, {"id", 4}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(
      json::parse(reply_message(5, false, R"("command `x` not found")")),
      json({{"kind", "reply"}, {"id", 5}, {"ok", false}, {"value", "command `x` not found"}}));
  // An answer that is not JSON text still answers, as a rejection.
  for (std::string_view bad : {"", "{", "1 2", "\"\xff\""}) {
    // An empty text, an unclosed object, two values and a string holding an invalid byte each
    // become ok false with a string value, and the id is kept.
    auto reply = json::parse(reply_message(6, true, bad));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["id"], 6);
    EXPECT_TRUE(reply["value"].is_string());
  }
}

TEST(WebMessages, KeyAndDropped) {
  EXPECT_EQ(json::parse(key_message("0123abcd")), json({{"kind", "key"}, {"key", "0123abcd"}}));
  // Without a key, the message carries an explicit null key rather than leaving the field out.
  EXPECT_EQ(json::parse(no_key_message()), json({{"kind", "key"}, {"key", nullptr}}));
  EXPECT_EQ(json::parse(dropped_message()), json({{"kind", "dropped"}}));
}

TEST(WebView2Rules, LocalOrigin) {
  // A relative and a root-relative path both end up under the local origin with exactly one slash
  // between them.
  EXPECT_EQ(start_address("index.html"), "http://shellapp.localhost/index.html");
  EXPECT_EQ(start_address("/index.html"), "http://shellapp.localhost/index.html");
  for (const char* uri : {"http://shellapp.localhost/", "http://shellapp.localhost/index.html",
                          "https://shellapp.localhost/vendor/xterm.js?x#y"}) {
    EXPECT_TRUE(is_local_document(uri)) << uri;
  }
  // Local means http or https, host exactly shellapp.localhost, no port, no user info, and a path
  // present. So the bare origin, a trailing dot, a subdomain, a look-alike suffix, another scheme
  // and the origin embedded in another URL's path are all refused.
  for (const char* uri : {"http://shellapp.localhost", "http://shellapp.localhost:8080/",
                          "http://shellapp.localhost./", "http://shellapp.localhost.example/",
                          "http://x.shellapp.localhost/", "http://u@shellapp.localhost/",
                          "shellapp://localhost/index.html", "about:blank", "file:///C:/index.html",
                          "https://example.com/http://shellapp.localhost/", ""}) {
    EXPECT_FALSE(is_local_document(uri)) << uri;
  }
  // The path is returned with its query; any other origin gives nullopt.
  EXPECT_EQ(local_asset_path("http://shellapp.localhost/vendor/xterm.js?v=1"),
            "/vendor/xterm.js?v=1");
  EXPECT_EQ(local_asset_path("https://shellapp.localhost/"), "/");
  EXPECT_FALSE(local_asset_path("http://example.com/index.html"));
}

TEST(WebView2Rules, ResponseHeaders) {
  AssetResponse document;
  document.status = 200;
  document.mime_type = "text/html";
  document.charset = "utf-8";
  document.csp = "default-src 'self'; script-src 'self' 'sha256-x'";
  // Headers are joined by CRLF with none after the last. The charset and the policy appear only
  // when set, and an unset mime type falls back to application/octet-stream.
  EXPECT_EQ(response_headers(document),
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-x'");
  AssetResponse image;
  image.mime_type = "image/png";
  EXPECT_EQ(response_headers(image), "Content-Type: image/png");
  EXPECT_EQ(response_headers(AssetResponse{}), "Content-Type: application/octet-stream");
  EXPECT_EQ(status_reason(200), "OK");
  EXPECT_EQ(status_reason(404), "Not Found");
  EXPECT_EQ(status_reason(500), "Internal Server Error");
}

TEST(WebView2Rules, PhysicalPixels) {
  struct Case {
    double logical;
    unsigned dpi;
    int physical;
  };
  // The physical size scales the logical one by dpi / 96: 1040 at 120 gives 1300 and 300 at 168
  // gives 525, while 301 at 120 gives 376.25 and comes out as 376.
  for (const Case& c :
       {Case{1040, 96, 1040}, Case{680, 96, 680}, Case{1040, 120, 1300}, Case{680, 144, 1020},
        Case{480, 192, 960}, Case{300, 168, 525}, Case{1040, 168, 1820}, Case{301, 120, 376}}) {
    EXPECT_EQ(physical_pixels(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
  }
}

TEST(WebView2Rules, BrowserArgsReplaceTheDefaultWhole) {
  // With no value, the default feature switch is used; any given string, even an empty one,
  // replaces it whole instead of being appended to it.
  EXPECT_EQ(browser_args_or_default(std::nullopt),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_EQ(browser_args_or_default(std::string("--x")), "--x");
  EXPECT_EQ(browser_args_or_default(std::string()), "");
}

}  // namespace
}  // namespace shell::webview2
