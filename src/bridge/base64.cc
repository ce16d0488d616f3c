#include "bridge/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace bridge {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for each 12-bit group: one lookup per two characters.
constexpr std::array<char, 2 * 4096> make_pair_table() {
  std::array<char, 2 * 4096> t{};
  for (size_t i = 0; i < 4096; ++i) {
    t[2 * i] = kAlphabet[i >> 6];
    t[2 * i + 1] = kAlphabet[i & 63];
  }
  return t;
}
constexpr std::array<char, 2 * 4096> kPairs = make_pair_table();

constexpr uint64_t byteswap64(uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
}

}  // namespace

void base64_encode_to(std::span<const uint8_t> in, char* out) {
  const uint8_t* p = in.data();
  size_t n = in.size();
  // Six bytes at a time (read as eight, so at least eight must remain), four lookups, one store.
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
    char quad[8];
    std::memcpy(quad, &kPairs[2 * ((v >> 52) & 0xFFF)], 2);
    std::memcpy(quad + 2, &kPairs[2 * ((v >> 40) & 0xFFF)], 2);
    std::memcpy(quad + 4, &kPairs[2 * ((v >> 28) & 0xFFF)], 2);
    std::memcpy(quad + 6, &kPairs[2 * ((v >> 16) & 0xFFF)], 2);
    std::memcpy(out, quad, 8);
    p += 6;
    n -= 6;
    out += 8;
  }
  while (n >= 3) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
    std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
    p += 3;
    n -= 3;
    out += 4;
  }
  if (n == 1) {
    const uint32_t v = uint32_t{p[0]} << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n == 2) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::string base64_encode(std::span<const uint8_t> in) {
  std::string text(base64_encoded_size(in.size()), '\0');
  base64_encode_to(in, text.data());
  return text;
}

}  // namespace bridge
