/*
 * Tests serve_asset, decode_brotli and policy_with_script_hashes. The fixture fills an AssetTable
 * with Brotli streams keyed by path, adds script digests for every document and inline digests per
 * document, and puts the table and a page policy into an AppContext; each test then serves paths
 * through that context. The tests expect a content type chosen by extension, a policy attached
 * only to documents, several path forms resolving to the same key, a plain 404 for unknown paths,
 * and a 500 for any stream that fails to decode. The last two tests call the decoder and the
 * policy rewriter directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace shell {
namespace {

// Brotli streams made with the reference encoder.
const uint8_t kHtml[] = {0x1b, 0x1e, 0x00, 0xf8, 0x25, 0x5f, 0x78, 0xe8, 0xb2, 0x10,
                         0x4e, 0x88, 0x49, 0x06, 0x54, 0x58, 0x67, 0x5c, 0x57, 0x07};
// The exact text kHtml must decode to, compared against the served body.
constexpr std::string_view kHtmlText = "<!DOCTYPE html><title>t</title>";
const uint8_t kScript[] = {0x0b, 0x07, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c, 0x65,
                           0x2e, 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x3b, 0x03};
// The exact text kScript must decode to; the served .js body is compared against it.
constexpr std::string_view kScriptText = "console.log(1);";
// kStyle decodes to "body{}" (checked further down), and kTrailing below is built from it.
const uint8_t kStyle[] = {0x8b, 0x02, 0x80, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x7d, 0x03};
// Decodes to nothing at all; an empty body is still served with status 200.
const uint8_t kEmpty[] = {0x06};
// The script stream cut short, and followed by a stray byte.
const uint8_t kTruncated[] = {0x0b, 0x07, 0x80, 0x63, 0x6f, 0x6e};
// kStyle with one extra byte appended, so the decoder must reject data after a complete stream
// rather than ignore it.
const uint8_t kTrailing[] = {0x8b, 0x02, 0x80, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x7d, 0x03, 0x00};
// Served under a .html path to show that a failed decode yields 500 and no policy, even for a
// document.
const uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff};

// Digests are inserted into the script-src directive only; the other three directives must come
// back unchanged.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";
// kHashA and kHashB go into every document's policy, in that order.
const std::string kHashA = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
const std::string kHashB = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
// Only /other.html lists kHashInline, so only its policy may carry it.
const std::string kHashInline = "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='";

// Copies the body bytes into a string so they compare against string views and failures print
// readable text.
std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

class ServeAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<AssetTable>();
    // /other.html reuses kHtml so the two documents differ only in their digests; /font.woff2 and
    // /blob reuse kEmpty because their type comes from the path alone.
    table->entries = {
        {"/index.html", kHtml},       {"/terminal.js", kScript},
        {"/vendor/x.css", kStyle},    {"/empty.txt", kEmpty},
        {"/other.html", kHtml},       {"/broken.js", kTruncated},
        {"/trailing.css", kTrailing}, {"/garbage.html", kGarbage},
        {"/font.woff2", kEmpty},      {"/blob", kEmpty},
    };
    table->script_hashes = {kHashA, kHashB};
    // An empty list for /index.html makes its expected policy hold the script digests and nothing
    // more.
    table->document_hashes["/index.html"] = {};
    table->document_hashes["/other.html"] = {kHashInline};
    ctx.assets = table;
    ctx.config.page_csp = kPolicy;
  }
  AppContext ctx;
};

TEST_F(ServeAssetTest, DocumentCarriesPolicyWithScriptDigests) {
  AssetResponse r = serve_asset(ctx, "/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type(), "text/html; charset=utf-8");
  EXPECT_EQ(text(r.body), kHtmlText);
  // ASSERT rather than EXPECT, so the next line never dereferences an empty optional.
  ASSERT_TRUE(r.csp);
  // The digests follow 'self' inside script-src, each preceded by one space, and the semicolon and
  // the remaining directives stay as they were.
  EXPECT_EQ(*r.csp, "default-src 'self'; script-src 'self' " + kHashA + " " + kHashB +
                        "; style-src 'self' 'unsafe-inline'; object-src 'none'");

  // A document's own inline digests come after the script digests, for that document only.
  AssetResponse other = serve_asset(ctx, "/other.html");
  ASSERT_TRUE(other.csp);
  // A substring search checks the order A, B, inline and that the inline digest ends the directive
  // right before its semicolon.
  EXPECT_NE(other.csp->find("script-src 'self' " + kHashA + " " + kHashB + " " + kHashInline + ";"),
            std::string::npos)
      << *other.csp;
}

TEST_F(ServeAssetTest, TypesByExtensionAndNoPolicyForOtherFiles) {
  struct Case {
    std::string_view path;
    std::string_view content_type;
  };
  // /blob has no extension and falls back to application/octet-stream; none of these paths is a
  // document, so none gets a policy.
  const Case cases[] = {
      {"/terminal.js", "text/javascript; charset=utf-8"},
      {"/vendor/x.css", "text/css; charset=utf-8"},
      {"/empty.txt", "text/plain; charset=utf-8"},
      {"/font.woff2", "font/woff2"},
      {"/blob", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    AssetResponse r = serve_asset(ctx, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type(), c.content_type) << c.path;
    EXPECT_FALSE(r.csp) << c.path;
  }
  EXPECT_EQ(text(serve_asset(ctx, "/terminal.js").body), kScriptText);
  EXPECT_EQ(text(serve_asset(ctx, "/vendor/x.css").body), "body{}");
  EXPECT_TRUE(serve_asset(ctx, "/empty.txt").body.empty());
}

// The policy is attached only to documents, so seeing one shows that each form, including an empty
// path, a missing leading slash and a percent escape, resolved to /index.html.
TEST_F(ServeAssetTest, PathForms) {
  // The root names the document; queries, fragments and percent escapes do not change the key.
  for (std::string_view path :
       {"/", "", "/index.html?x=1", "/index.html#top", "index.html", "/%69ndex.html"}) {
    AssetResponse r = serve_asset(ctx, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(r.csp) << path;
  }
}

TEST_F(ServeAssetTest, UnknownPathIsPlainNotFound) {
  // The lookup is case-sensitive, directory prefixes do not match, and ".." or a doubled slash is
  // not normalized to a stored key; all of these end in the same plain 404.
  for (std::string_view path :
       {"/missing.js", "/INDEX.HTML", "/vendor/", "/vendor", "/../index.html", "//index.html"}) {
    AssetResponse r = serve_asset(ctx, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.content_type(), "text/plain; charset=utf-8");
    EXPECT_EQ(text(r.body), "not found");
    EXPECT_FALSE(r.csp);
  }
  // A default AppContext has no asset table, and serving from it still gives 404.
  AppContext empty;
  EXPECT_EQ(serve_asset(empty, "/index.html").status, 404);
}

TEST_F(ServeAssetTest, StreamsThatDoNotDecodeAreServerErrors) {
  for (std::string_view path : {"/broken.js", "/trailing.css", "/garbage.html"}) {
    AssetResponse r = serve_asset(ctx, path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_FALSE(r.csp) << path;
  }
  // Empty input is a decode failure too, not an empty result.
  EXPECT_FALSE(decode_brotli({}));
  auto truncated = decode_brotli(kTruncated);
  ASSERT_FALSE(truncated);
  // Each failure has its own message, so a stream cut short and a stream with trailing bytes can
  // be told apart.
  EXPECT_EQ(truncated.error(), "truncated Brotli stream");
  auto trailing = decode_brotli(kTrailing);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "data after the end of the Brotli stream");
}

TEST(DecodeBrotli, LargeOutputDecodedToTheEnd) {
  // 1 MiB of one byte compresses to a few bytes: the decoder must keep asking for output.
  // (Stream from the reference encoder at quality 11 for 1,048,576 x 'a'.)
  const uint8_t stream[] = {0x5b, 0xff, 0xff, 0x8f, 0x5f, 0x22, 0x2c,
                            0x1e, 0x0b, 0x04, 0x72, 0xef, 0x1f, 0x00};
  // The stream decodes to far more bytes than its input, so output must be pulled until the
  // decoder reports the end, not just until the input runs out.
  auto decoded = decode_brotli(stream);
  // On failure the decoder's message is printed alongside the assertion.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), 1048576u);
  EXPECT_EQ(std::count(decoded->begin(), decoded->end(), 'a'), 1048576);
}

// The third argument is empty throughout, so only script digests are added here.
TEST(PolicyWithScriptHashes, Directives) {
  const std::vector<std::string> hashes = {kHashA};
  const std::vector<std::string> none;
  struct Case {
    std::string policy, expected;
  };
  // The directive name matches case-insensitively but only as a whole word, so script-src-elem is
  // left alone; default-src alone gets no new script-src; the space before ";" is kept after the
  // inserted digest; an empty policy stays empty.
  const Case cases[] = {
      {"script-src 'self'", "script-src 'self' " + kHashA},
      {"default-src 'self'; script-src 'self' ; img-src data:",
       "default-src 'self'; script-src 'self' " + kHashA + " ; img-src data:"},
      {"SCRIPT-SRC 'self'", "SCRIPT-SRC 'self' " + kHashA},
      {"script-src-elem 'self'", "script-src-elem 'self'"},
      {"default-src 'self'", "default-src 'self'"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy_with_script_hashes(c.policy, hashes, none), c.expected) << c.policy;
  }
  // With no digests the policy comes back byte for byte.
  EXPECT_EQ(policy_with_script_hashes(kPolicy, none, none), kPolicy);
}

}  // namespace
}  // namespace shell
