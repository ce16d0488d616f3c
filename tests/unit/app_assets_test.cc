#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/config.h"
#include "shell/assets.h"
#include "support/lib/test_root.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// An independent SHA-256 (FIPS 180-4), so the embedder's digests are checked against code it
// does not share.
std::array<uint8_t, 32> sha256(const Bytes& message) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = message;
  const uint64_t bits = uint64_t{message.size()} * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t chunk = 0; chunk < m.size(); chunk += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &m[chunk + 4 * i];
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

std::string base64(const uint8_t* data, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string hash_source(const Bytes& bytes) {
  auto digest = sha256(bytes);
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

Bytes bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// The page folder as the embedder reads it: every file by key, dot-files left out.
std::map<std::string, Bytes> page_folder() {
  std::map<std::string, Bytes> files;
  const fs::path root = TAMBLIX_PAGE_DIR;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files["/" + fs::relative(it->path(), root).generic_string()] =
        Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(hash_source({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(hash_source(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

class EmbeddedAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx = build_app_context(embedded_assets()); }
  shell::AppContext ctx;
};

TEST_F(EmbeddedAssetsTest, TableDecodesBackToThePageFolder) {
  std::map<std::string, Bytes> folder = page_folder();
  std::set<std::string> table_keys, folder_keys;
  for (const auto& [key, stream] : ctx.assets->entries) table_keys.insert(key);
  for (const auto& [key, data] : folder) folder_keys.insert(key);
  EXPECT_EQ(table_keys, folder_keys);
  for (const auto& [key, data] : folder) {
    SCOPED_TRACE(key);
    auto it = ctx.assets->entries.find(key);
    ASSERT_NE(it, ctx.assets->entries.end());
    auto decoded = shell::decode_brotli(it->second);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == data) << "decoded " << decoded->size() << " bytes, file has "
                                  << data.size();
    // Served under its key with the same bytes.
    shell::AssetResponse served = shell::serve_asset(ctx, key);
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == data);
  }
}

TEST_F(EmbeddedAssetsTest, TheNinePageFilesWhenThePageIsComplete) {
  const std::set<std::string> expected = {
      "/index.html",
      "/terminal.css",
      "/terminal.js",
      "/vendor/xterm.js",
      "/vendor/xterm.css",
      "/vendor/addon-fit.js",
      "/vendor/addon-unicode11.js",
      "/vendor/addon-web-links.js",
      "/vendor/addon-webgl.js",
  };
  std::set<std::string> keys;
  for (const auto& [key, stream] : ctx.assets->entries) keys.insert(key);
  std::map<std::string, Bytes> folder = page_folder();
  for (const std::string& key : expected) {
    if (!folder.count(key)) GTEST_SKIP() << "the page folder has no " << key << " yet";
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(ctx.assets->script_hashes.size(), 6u);
  ASSERT_EQ(ctx.assets->document_hashes.size(), 1u);
  ASSERT_TRUE(ctx.assets->document_hashes.count("/index.html"));
  EXPECT_TRUE(ctx.assets->document_hashes.at("/index.html").empty());
}

TEST_F(EmbeddedAssetsTest, EveryScriptDigestIsTheShaOfItsServedBytes) {
  std::multiset<std::string> expected;
  size_t documents = 0;
  for (const auto& [key, stream] : ctx.assets->entries) {
    if (key.ends_with(".html")) {
      ++documents;
      EXPECT_TRUE(ctx.assets->document_hashes.count(key)) << key;
    }
    if (!key.ends_with(".js")) continue;
    shell::AssetResponse served = shell::serve_asset(ctx, key);
    ASSERT_EQ(served.status, 200) << key;
    EXPECT_EQ(served.content_type(), "text/javascript; charset=utf-8");
    expected.insert(hash_source(served.body));
  }
  EXPECT_EQ(ctx.assets->document_hashes.size(), documents);
  std::multiset<std::string> actual(ctx.assets->script_hashes.begin(),
                                    ctx.assets->script_hashes.end());
  EXPECT_EQ(actual, expected);
  for (const std::string& digest : ctx.assets->script_hashes) EXPECT_EQ(digest.size(), 53u);
}

TEST_F(EmbeddedAssetsTest, DocumentServedWithThePolicyAndTheDigests) {
  if (!ctx.assets->entries.count("/index.html")) GTEST_SKIP() << "no ui/index.html yet";
  shell::AssetResponse served = shell::serve_asset(ctx, "/index.html");
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type(), "text/html; charset=utf-8");
  ASSERT_TRUE(served.csp);
  std::string script_src = "script-src 'self'";
  for (const std::string& digest : ctx.assets->script_hashes) script_src += " " + digest;
  for (const std::string& digest : ctx.assets->document_hashes.at("/index.html")) {
    script_src += " " + digest;
  }
  EXPECT_EQ(*served.csp, "default-src 'self'; " + script_src +
                             "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                             "font-src 'self' data:; connect-src 'self' shellipc: "
                             "http://shellipc.localhost; object-src 'none'; base-uri 'self'");
  EXPECT_EQ(shell::serve_asset(ctx, "/nothing-here.js").status, 404);
}

#ifndef _WIN32
// The embedder run on folders of its own: what it includes, and the inline-script digests. It is
// a tool of the build machine, so the Windows build's tests leave it to the Linux build's.
class EmbedderTest : public ::testing::Test {
 protected:
  // Runs the tool on `folder`; its exit status, and the generated text in `out`.
  int embed(const std::string& folder, std::string& out) {
    const std::string output = root.at("out/assets.cc");
    std::error_code ec;
    fs::remove(output, ec);
    const std::string command =
        std::string("'") + TAMBLIX_EMBED_ASSETS_PATH + "' '" + folder + "' '" + output + "'";
    int status = std::system(command.c_str());
    std::ifstream in(output);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }
  test_support::TestRoot root{"embed"};
};

TEST_F(EmbedderTest, KeysDigestsAndInlineScripts) {
  root.write_file("page/index.html",
                  "<html><head><SCRIPT type=\"module\">let a = 1;</SCRIPT>"
                  "<script src=\"app.js\"></script><script data-src=\"1\">b()</script>"
                  "<scripts>not a script</scripts><style>body{}</style></head></html>");
  root.write_file("page/plain.html", "<p>no code</p>");
  root.write_file("page/app.js", "x()");
  root.write_file("page/sub/deep/more.js", "y()");
  root.write_file("page/sub/style.css", "a{}");
  root.write_file("page/.hidden", "editor state");
  root.write_file("page/.cache/data.js", "z()");
  std::string out;
  ASSERT_EQ(embed(root.at("page"), out), 0);

  for (std::string_view key : {"\"/index.html\"", "\"/plain.html\"", "\"/app.js\"",
                               "\"/sub/deep/more.js\"", "\"/sub/style.css\""}) {
    EXPECT_NE(out.find(std::string("entries.emplace(") + std::string(key)), std::string::npos)
        << key;
  }
  EXPECT_EQ(out.find(".hidden"), std::string::npos);
  EXPECT_EQ(out.find(".cache"), std::string::npos);
  EXPECT_NE(out.find("reserve(5)"), std::string::npos);

  EXPECT_NE(out.find("script_hashes.push_back(\"" + hash_source(bytes_of("x()")) + "\")"),
            std::string::npos);
  EXPECT_NE(out.find("script_hashes.push_back(\"" + hash_source(bytes_of("y()")) + "\")"),
            std::string::npos);
  EXPECT_EQ(out.find(hash_source(bytes_of("a{}"))), std::string::npos);
  // The two scripts without src, in document order; no digest for the style element.
  EXPECT_NE(
      out.find("document_hashes[\"/index.html\"] = {\"" + hash_source(bytes_of("let a = 1;")) +
               "\", \"" + hash_source(bytes_of("b()")) + "\"};"),
      std::string::npos)
      << out.substr(out.find("embedded_assets()"));
  EXPECT_NE(out.find("document_hashes[\"/plain.html\"] = {};"), std::string::npos);
}

TEST_F(EmbedderTest, EmptyOrMissingFolderGivesAnEmptyTable) {
  root.make_dir("empty");
  for (const std::string& folder : {root.at("empty"), root.at("missing")}) {
    std::string out;
    ASSERT_EQ(embed(folder, out), 0) << folder;
    EXPECT_NE(out.find("shell::AssetTable embedded_assets()"), std::string::npos);
    EXPECT_EQ(out.find("entries.emplace"), std::string::npos);
    EXPECT_EQ(out.find("kAsset"), std::string::npos);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace app
