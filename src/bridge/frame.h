#pragma once
// The host frame protocol: a type byte, the payload length as an unsigned 32-bit big-endian
// number, and the payload. Pure code, no I/O.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bridge {

enum class FrameKind : uint8_t {
  Input = 0x49,   // 'I' program -> host: terminal input, 1..INPUT_CHUNK_LIMIT bytes
  Resize = 0x52,  // 'R' program -> host: rows, cols as u16 big-endian
  Stop = 0x58,    // 'X' program -> host: empty
  Output = 0x4F,  // 'O' host -> program: terminal output, 0..MAX_FRAME_PAYLOAD bytes
  Exit = 0x45,    // 'E' host -> program: exit code as i32 big-endian
};

inline constexpr size_t INPUT_CHUNK_LIMIT = 32768;
inline constexpr size_t MAX_FRAME_PAYLOAD = 1048576;
inline constexpr size_t FRAME_HEADER_SIZE = 5;

// One encoded frame of exactly 5 + payload.size() bytes, allocated once at its final size.
std::vector<uint8_t> make_frame(FrameKind kind, std::span<const uint8_t> payload);

}  // namespace bridge
