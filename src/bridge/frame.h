#pragma once
// The host frame protocol: a type byte, the payload length as an unsigned 32-bit big-endian
// number, and the payload. Pure code, no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr size_t kFrameHeaderSize = 5;

// One whole encoded frame: header and payload.
using Frame = std::vector<uint8_t>;

// One encoded frame of exactly 5 + payload.size() bytes, allocated once at its final size.
Frame make_frame(FrameKind kind, std::span<const uint8_t> payload);

// The exit code an Exit payload carries: exactly 4 bytes, signed 32-bit big-endian. Any other
// length carries none.
std::optional<int32_t> exit_code_of(std::span<const uint8_t> payload);

// One whole frame taken off the host's stream. `kind` is the raw type byte: the host may send
// any byte there.
struct HostFrame {
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
  bool operator==(const HostFrame&) const = default;
};

// Reassembles frames from the host's output stream, however the reads cut it. Each payload is
// copied straight from the bytes read into a buffer of its exact size; what is held between
// reads (an unfinished header, or a header and part of its payload) is never more than
// kMaxReassemblyHold bytes. A header alone costs no large allocation: the buffer is first made
// for at most kPayloadFirstPart bytes and grown once to the declared length when more comes
// (moving that first part once).
//
//   reassembler.feed(bytes_read);
//   while ((step = reassembler.next(frame)) == Step::kFrame) handle(frame);
//   if (step == Step::kOverLong) stop reading;
class FrameReassembler {
 public:
  enum class Step {
    kFrame,     // a whole frame was taken off the stream
    kNeedMore,  // every byte fed so far is used or held; read again
    kOverLong,  // a header declared more than MAX_FRAME_PAYLOAD: the stream is read no further
  };

  // Hands in the bytes of one read. They must stay valid until next() has returned something
  // other than kFrame. Bytes fed after an over-long length are ignored.
  void feed(std::span<const uint8_t> bytes);

  // The next outcome. The length test is made as soon as a header's 5 bytes are there, before
  // any of its payload; once it has failed, every later call answers kOverLong.
  Step next(HostFrame& out);

  // Bytes held towards the next frame (header and payload so far).
  size_t held() const { return header_len_ + payload_.size(); }
  bool over_long() const { return over_long_; }

 private:
  std::span<const uint8_t> input_;
  uint8_t header_[kFrameHeaderSize] = {};
  size_t header_len_ = 0;
  size_t declared_ = 0;  // payload length of the frame whose header is complete
  std::vector<uint8_t> payload_;
  bool over_long_ = false;
};

// The payload bytes that a frame's buffer is first made for: one read of the host's output.
inline constexpr size_t kPayloadFirstPart = 65536;

// Never more than this is held between reads: a header and all but one byte of the largest
// payload. (A reassembler that kept raw reads could hold a whole read beyond that.)
inline constexpr size_t kMaxReassemblyHold = kFrameHeaderSize + MAX_FRAME_PAYLOAD - 1;

}  // namespace bridge
