#include "bridge/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAMBLIX_BASE64_SSSE3 1
#endif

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

#ifdef TAMBLIX_BASE64_SSSE3
// Twelve bytes to sixteen characters a step, with byte shuffles: each 32-bit lane gets three
// input bytes, the four 6-bit indices are moved into its four bytes by two multiplies, and a
// 16-entry table of offsets by index range turns indices into characters. Reads 16 bytes a
// step, so it stops while at least 16 remain; returns the bytes it encoded.
__attribute__((target("ssse3"))) size_t encode_ssse3(const uint8_t* p, size_t n, char* out) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i high_pair_mask = _mm_set1_epi32(0x0fc0fc00);
  const __m128i high_pair_shift = _mm_set1_epi32(0x04000040);
  const __m128i low_pair_mask = _mm_set1_epi32(0x003f03f0);
  const __m128i low_pair_shift = _mm_set1_epi32(0x01000010);
  // Index ranges 0-25, 26-51, 52-61, 62, 63 reduced to table slots 13, 0, 1-10, 11, 12.
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  for (; n - done >= 16; done += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done));
    v = _mm_shuffle_epi8(v, spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, high_pair_mask), high_pair_shift);
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, low_pair_mask), low_pair_shift);
    const __m128i indices = _mm_or_si128(high, low);
    __m128i slot = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    slot = _mm_or_si128(slot, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, slot), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return done;
}
#endif

}  // namespace

void base64_encode_to(std::span<const uint8_t> in, char* out) {
  const uint8_t* p = in.data();
  size_t n = in.size();
#ifdef TAMBLIX_BASE64_SSSE3
  static const bool have_ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  if (have_ssse3) {
    const size_t done = encode_ssse3(p, n, out);
    p += done;
    n -= done;
    out += done / 3 * 4;
  }
#endif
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
