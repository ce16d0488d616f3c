/*
 * Makes and checks the per-web-view page key: new_page_key joins four system random draws as hex
 * text, and page_key_matches compares without stopping at the first difference.
 */
#include "shell/page_key.h"

#include <cstdio>
#include <random>

namespace shell {

std::string new_page_key() {
  std::random_device source;  // the system's random source
  std::string key;
  char digits[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(source()));
    key += digits;
  }
  return key;
}

bool page_key_matches(std::string_view expected, std::string_view key) {
  if (expected.empty() || expected.size() != key.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    // The OR of every XOR stays zero only when all bytes agree.
    difference |= static_cast<unsigned char>(expected[i] ^ key[i]);
  }
  return difference == 0;
}

}  // namespace shell
