#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bridge {

constexpr size_t base64_encoded_size(size_t n) {
  return (n + 2) / 3 * 4;
}

// Writes exactly base64_encoded_size(in.size()) characters at out.
void base64_encode_to(std::span<const uint8_t> in, char* out);

// The encoded text; the empty string for no bytes.
std::string base64_encode(std::span<const uint8_t> in);

}  // namespace bridge
