// Any byte stream, cut into reads any way, gives the frames (and the over-long end) that a plain
// parse of the whole stream gives, and the reassembler never holds more than its bound.
//
// Input: byte 0 seeds the read sizes; the rest is the host's output stream.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "bridge/frame.h"

namespace {

using bridge::FrameReassembler;
using bridge::HostFrame;

struct Outcome {
  std::vector<HostFrame> frames;
  bool over_long = false;
  bool operator==(const Outcome&) const = default;
};

// The stream parsed in one pass, straight from the frame layout.
Outcome parse_whole(std::span<const uint8_t> s) {
  Outcome out;
  size_t pos = 0;
  while (s.size() - pos >= bridge::kFrameHeaderSize) {
    const size_t n = (size_t{s[pos + 1]} << 24) | (size_t{s[pos + 2]} << 16) |
                     (size_t{s[pos + 3]} << 8) | size_t{s[pos + 4]};
    if (n > bridge::MAX_FRAME_PAYLOAD) {
      out.over_long = true;
      break;
    }
    if (s.size() - pos - bridge::kFrameHeaderSize < n) break;
    const uint8_t* p = s.data() + pos + bridge::kFrameHeaderSize;
    out.frames.push_back(HostFrame{s[pos], std::vector<uint8_t>(p, p + n)});
    pos += bridge::kFrameHeaderSize + n;
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

template <class NextSize>
Outcome reassemble(std::span<const uint8_t> s, NextSize next_size) {
  Outcome out;
  FrameReassembler r;
  size_t pos = 0;
  while (pos < s.size() && !out.over_long) {
    const size_t k = std::min(next_size(), s.size() - pos);
    r.feed(s.subspan(pos, k));
    pos += k;
    HostFrame f;
    FrameReassembler::Step step;
    while ((step = r.next(f)) == FrameReassembler::Step::kFrame) {
      check(f.payload.size() <= bridge::MAX_FRAME_PAYLOAD);
      out.frames.push_back(std::move(f));
    }
    out.over_long = step == FrameReassembler::Step::kOverLong;
    check(r.held() <= bridge::kMaxReassemblyHold);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t state = data[0] * 2654435761u + 1;
  const std::span<const uint8_t> stream(data + 1, size - 1);

  const Outcome expected = parse_whole(stream);
  check(reassemble(stream, [&] { return stream.size(); }) == expected);
  check(reassemble(stream, [] { return size_t{1}; }) == expected);
  check(reassemble(stream, [&] {
          state = state * 1103515245u + 12345u;
          const uint32_t r = state >> 8;
          // Mostly small reads, now and then a whole output read.
          return size_t{r % 8 == 0 ? 65536u : 1u + r % 64};
        }) == expected);
  return 0;
}
