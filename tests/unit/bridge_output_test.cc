// The bytes that reach the page: Base64 of output, and diagnostics with CR before LF.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bridge/base64.h"
#include "bridge/session_threads.h"

namespace bridge {
namespace {

using Bytes = std::vector<uint8_t>;
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(base64_encode(text(in)), out) << in;
  // These bytes reach the last two letters of the alphabet, + and /, which other variants of
  // Base64 replace.
  EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
  EXPECT_EQ(base64_encode(Bytes{0, 0, 0}), "AAAA");
}

// A plain bit-by-bit encoder to hold the table-driven one against.
std::string reference_base64(const Bytes& in) {
  // The standard alphabet, indexed by each 6-bit group.
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t bits = 0, acc = 0;
  for (uint8_t b : in) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) out += abc[(acc >> (bits -= 6)) & 63];
  }
  // A leftover of 2 or 4 bits is padded with zeros on the right to make one last letter, then '='
  // fills the output to a multiple of 4; one byte gives 2 letters and two '='.
  if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, MatchesAPlainEncoderOnRandomBytes) {
  std::mt19937 rng(42);
  // Every length from 0 to 199 is tried, so all three remainder cases meet both encoders; the
  // fixed seed keeps failures repeatable.
  for (size_t n = 0; n < 200; ++n) {
    Bytes in(n);
    for (auto& b : in) b = uint8_t(rng());
    ASSERT_EQ(base64_encode(in), reference_base64(in)) << n;
  }
}

TEST(InsertCarriageReturns, BeforeEveryLineFeedWhateverPrecedesIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\r\nb"}, {"\n\n", "\r\n\r\n"}, {"no breaks", "no breaks"},
      {"", ""},           {"\r", "\r"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(insert_carriage_returns(text(in)), text(out));

  // A whole diagnostics read made only of line feeds is the worst case and exactly doubles in
  // size.
  Bytes feeds(DIAGNOSTICS_READ_SIZE, '\n');
  Bytes converted = insert_carriage_returns(feeds);
  ASSERT_EQ(converted.size(), 2 * DIAGNOSTICS_READ_SIZE);
  for (size_t i = 0; i < converted.size(); i += 2) {
    ASSERT_EQ(converted[i], '\r');
    ASSERT_EQ(converted[i + 1], '\n');
  }
}

}  // namespace
}  // namespace bridge
