/*
 * Encodes outgoing frames and decodes the host's incoming stream. make_frame writes the 5-byte
 * header and payload; exit_code_of reads an Exit payload. FrameReassembler keeps partial header,
 * declared length and payload between reads, so next must be drained before the next feed.
 */
#include "bridge/frame.h"

#include <algorithm>

namespace bridge {

Frame make_frame(FrameKind kind, std::span<const uint8_t> payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  Frame frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  frame.push_back(static_cast<uint8_t>(kind));
  // Big-endian length: a 300-byte payload gives header bytes 0, 0, 1, 44.
  frame.push_back(static_cast<uint8_t>(n >> 24));
  frame.push_back(static_cast<uint8_t>(n >> 16));
  frame.push_back(static_cast<uint8_t>(n >> 8));
  frame.push_back(static_cast<uint8_t>(n));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::optional<int32_t> exit_code_of(std::span<const uint8_t> payload) {
  if (payload.size() != 4) return std::nullopt;
  const uint32_t u = (uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) |
                     (uint32_t{payload[2]} << 8) | uint32_t{payload[3]};
  // Bytes FF FF FF FE give -2.
  return static_cast<int32_t>(u);  // two's complement (defined since C++20)
}

void FrameReassembler::feed(std::span<const uint8_t> bytes) {
  // Replaces rather than appends: bytes not yet taken from the previous feed are dropped.
  input_ = over_long_ ? std::span<const uint8_t>() : bytes;
}

FrameReassembler::Step FrameReassembler::next(HostFrame& out) {
  if (over_long_) return Step::kOverLong;

  if (header_len_ < kFrameHeaderSize) {
    // A header may arrive split over several reads; its partial bytes wait in header_.
    const size_t take = std::min(kFrameHeaderSize - header_len_, input_.size());
    std::copy_n(input_.begin(), take, header_ + header_len_);
    header_len_ += take;
    input_ = input_.subspan(take);
    if (header_len_ < kFrameHeaderSize) return Step::kNeedMore;

    declared_ = (size_t{header_[1]} << 24) | (size_t{header_[2]} << 16) |
                (size_t{header_[3]} << 8) | size_t{header_[4]};
    if (declared_ > MAX_FRAME_PAYLOAD) {
      // Nothing of this frame or after it is interpreted.
      over_long_ = true;
      input_ = {};
      return Step::kOverLong;
    }
    // A header declaring 1048576 bytes reserves only 65536 until payload bytes arrive.
    payload_.reserve(std::min(declared_, kPayloadFirstPart));
  }

  // Also reached straight after the header; a zero-length frame completes here with no further
  // input.
  const size_t take = std::min(declared_ - payload_.size(), input_.size());
  // Exact size: grown at most once, to the declared length.
  if (payload_.size() + take > payload_.capacity()) payload_.reserve(declared_);
  payload_.insert(payload_.end(), input_.begin(), input_.begin() + static_cast<ptrdiff_t>(take));
  input_ = input_.subspan(take);
  if (payload_.size() < declared_) return Step::kNeedMore;

  out.kind = header_[0];
  out.payload = std::move(payload_);
  // Gives the moved-from buffer a known empty state for the next frame.
  payload_ = std::vector<uint8_t>();
  // Clearing these makes the next call start on a new header.
  header_len_ = 0;
  declared_ = 0;
  return Step::kFrame;
}

}  // namespace bridge
