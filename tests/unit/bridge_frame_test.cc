/*
 * Covers the host frame format: a kind byte followed by a 4-byte big-endian payload length, five
 * header bytes in all, then the payload. make_frame builds one from a kind and payload;
 * exit_code_of reads an exit payload only when it is exactly four bytes, as a signed big-endian
 * number. FrameReassembler is fed bytes in reads of any size and then asked for frames one by one
 * through next, which reports a finished frame, a need for more bytes, or an over-long length that
 * stops all further reading; held reports the bytes it keeps between calls.
 */
#include "bridge/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// Lets gtest print a HostFrame in failures as its kind and payload size, instead of the raw
// payload.
void PrintTo(const HostFrame& f, std::ostream* os) {
  *os << "{'" << char(f.kind) << "', " << f.payload.size() << " bytes}";
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes frame_of(uint8_t kind, const Bytes& payload) {
  return make_frame(static_cast<FrameKind>(kind), payload);
}

// Just the header: type and declared length, nothing of the payload.
Bytes header(uint8_t kind, uint32_t n) {
  // Builds only the five header bytes, so a length can be declared that no payload follows.
  return bytes({kind, int(n >> 24), int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255)});
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MakeFrame, ByteExamples) {
  EXPECT_EQ(make_frame(FrameKind::Stop, {}), bytes({0x58, 0, 0, 0, 0}));
  EXPECT_EQ(make_frame(FrameKind::Resize, bytes({0, 24, 0, 80})),
            bytes({0x52, 0, 0, 0, 4, 0, 0x18, 0, 0x50}));
  EXPECT_EQ(make_frame(FrameKind::Resize, bytes({0, 0, 0, 0})),
            bytes({0x52, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(make_frame(FrameKind::Exit, bytes({0, 0, 0, 1})),
            bytes({0x45, 0, 0, 0, 4, 0, 0, 0, 1}));

  Bytes full(INPUT_CHUNK_LIMIT, 'x');
  Bytes frame = make_frame(FrameKind::Input, full);
  ASSERT_EQ(frame.size(), 5 + INPUT_CHUNK_LIMIT);
  // A full input chunk of 32768 bytes has the length bytes 0, 0, 0x80, 0.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), bytes({0x49, 0, 0, 0x80, 0}));
  EXPECT_EQ(Bytes(frame.begin() + 5, frame.end()), full);
  // The frame is allocated at its exact size, with no spare capacity.
  EXPECT_EQ(frame.capacity(), frame.size());
}

TEST(ExitCodeOf, FourBytesSignedBigEndianOnly) {
  EXPECT_EQ(exit_code_of(bytes({0, 0, 0, 0})), 0);
  EXPECT_EQ(exit_code_of(bytes({0, 0, 0, 1})), 1);
  EXPECT_EQ(exit_code_of(bytes({0xFF, 0xFF, 0xFF, 0xFF})), -1);
  // The first byte carries the sign: 0x80 followed by zeros is the lowest 32-bit value, not a
  // large positive one.
  EXPECT_EQ(exit_code_of(bytes({0x80, 0, 0, 0})), INT32_MIN);
  EXPECT_EQ(exit_code_of(bytes({0x7F, 0xFF, 0xFF, 0xFF})), INT32_MAX);
  EXPECT_EQ(exit_code_of(bytes({0x01, 0x02, 0x03, 0x04})), 0x01020304);
  // Three, five or zero bytes give no code at all; no padding or truncation happens.
  EXPECT_EQ(exit_code_of(bytes({0, 0, 0})), std::nullopt);
  EXPECT_EQ(exit_code_of(bytes({0, 0, 0, 0, 0})), std::nullopt);
  EXPECT_EQ(exit_code_of({}), std::nullopt);
}

// What a whole stream turned into: the frames in order, and whether it ended over-long.
struct Outcome {
  std::vector<HostFrame> frames;
  bool over_long = false;
  // Largest held() seen after any read, used to check the reassembler's memory bound.
  size_t max_held = 0;
};

// Feeds the stream in reads of the given sizes (the last size repeats), like the output reader.
Outcome run(const Bytes& stream, std::vector<size_t> read_sizes) {
  Outcome out;
  FrameReassembler r;
  size_t pos = 0;
  size_t i = 0;
  // Reading stops once an over-long length is seen, just as the output reader gives up on the
  // stream.
  while (pos < stream.size() && !out.over_long) {
    // Index i is clamped to the last entry, so {cut, size} means one read of cut bytes and then
    // the rest; each read is also capped at what remains.
    size_t k = std::min(read_sizes[std::min(i++, read_sizes.size() - 1)], stream.size() - pos);
    r.feed(std::span(stream).subspan(pos, k));
    pos += k;
    HostFrame f;
    FrameReassembler::Step step;
    while ((step = r.next(f)) == FrameReassembler::Step::kFrame) out.frames.push_back(f);
    out.over_long = step == FrameReassembler::Step::kOverLong;
    out.max_held = std::max(out.max_held, r.held());
  }
  return out;
}

Outcome one_read(const Bytes& stream) {
  // One byte more than the stream, capped to its length, makes it a single read.
  return run(stream, {stream.size() + 1});
}

TEST(FrameReassembler, FramesOfEveryKindInOrder) {
  // The last two exit frames, one with three bytes and the 'Z' kind, are still handed out as
  // frames; only the over-long case stops reading.
  Bytes stream = concat(
      {frame_of('O', text("hi")), frame_of('O', {}), frame_of('E', bytes({0, 0, 0, 3})),
       frame_of('Z', Bytes(10, 7)), frame_of('I', text("in")), frame_of('R', bytes({0, 1, 0, 2})),
       frame_of('X', {}), frame_of('E', bytes({1, 2, 3})), frame_of('O', text("after"))});
  Outcome out = one_read(stream);
  ASSERT_EQ(out.frames.size(), 9u);
  EXPECT_FALSE(out.over_long);
  EXPECT_EQ(out.frames[0], (HostFrame{'O', text("hi")}));
  EXPECT_EQ(out.frames[1], (HostFrame{'O', {}}));
  EXPECT_EQ(out.frames[3], (HostFrame{'Z', Bytes(10, 7)}));
  EXPECT_EQ(out.frames[8], (HostFrame{'O', text("after")}));
  // Each payload is allocated exactly to size.
  for (const HostFrame& f : out.frames) EXPECT_EQ(f.payload.capacity(), f.payload.size());
}

TEST(FrameReassembler, EverySplitGivesTheSameFrames) {
  Bytes stream =
      concat({frame_of('O', text("hello")), frame_of('E', bytes({0xFF, 0xFF, 0xFF, 0xFF})),
              frame_of('O', {}), frame_of('Q', text("skip me")), frame_of('O', Bytes(300, 'z')),
              bytes({0x4F, 0})});
  const Outcome whole = one_read(stream);
  ASSERT_EQ(whole.frames.size(), 5u);

  // The result must not depend on where reads cut the stream: byte by byte, at every single cut
  // point, and in various fixed read sizes.
  EXPECT_EQ(run(stream, {1}).frames, whole.frames);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    EXPECT_EQ(run(stream, {cut, stream.size()}).frames, whole.frames) << "cut at " << cut;
  }
  for (size_t size : {2u, 3u, 4u, 5u, 6u, 7u, 13u, 64u}) {
    EXPECT_EQ(run(stream, {size}).frames, whole.frames) << "reads of " << size;
  }
}

TEST(FrameReassembler, LargestPayloadIsAcceptedAndAwaited) {
  Bytes big(MAX_FRAME_PAYLOAD, 0xAB);
  Bytes stream = concat({frame_of('O', big), frame_of('O', text("next"))});

  FrameReassembler r;
  HostFrame f;
  // With only part of the largest allowed payload present, nothing is handed out and all of it is
  // held.
  r.feed(std::span(stream).first(kFrameHeaderSize + 1000));
  EXPECT_EQ(r.next(f), FrameReassembler::Step::kNeedMore);
  EXPECT_EQ(r.held(), kFrameHeaderSize + 1000);

  Outcome out = run(stream, {65536});
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.frames[0].payload, big);
  EXPECT_FALSE(out.over_long);
  // Even while a maximum-size frame builds up from 64 KiB reads, the bytes held never go past the
  // reassembler's limit.
  EXPECT_LE(out.max_held, kMaxReassemblyHold);
}

TEST(FrameReassembler, OverLongLengthStopsAtTheHeader) {
  // Only the header has arrived: reading stops at once, whatever the type byte.
  for (uint8_t kind : {uint8_t('O'), uint8_t('E'), uint8_t('Z')}) {
    FrameReassembler r;
    HostFrame f;
    Bytes stream = concat({frame_of('O', text("before")), header(kind, MAX_FRAME_PAYLOAD + 1)});
    r.feed(stream);
    ASSERT_EQ(r.next(f), FrameReassembler::Step::kFrame);
    // The length one past the maximum is refused as soon as the header is read, whatever the kind
    // byte, after the frame before it was handed out.
    EXPECT_EQ(r.next(f), FrameReassembler::Step::kOverLong);
    EXPECT_TRUE(r.over_long());
    // Nothing after it is interpreted, however much comes.
    Bytes later = frame_of('O', text("never"));
    r.feed(later);
    // Over-long is final: bytes fed afterwards are never read as frames.
    EXPECT_EQ(r.next(f), FrameReassembler::Step::kOverLong);
  }

  Bytes stream =
      concat({frame_of('O', text("a")), header('O', 0xFFFFFFFF), frame_of('O', text("b"))});
  // The same holds for reads of 1, 3 and 100 bytes: only "a" comes out, and "b", which follows the
  // bad header, never does.
  for (size_t size : {1u, 3u, 100u}) {
    Outcome out = run(stream, {size});
    EXPECT_TRUE(out.over_long);
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0].payload, text("a"));
  }
}

TEST(FrameReassembler, UnfinishedTailIsHeldNotHanded) {
  // Three bytes of a header, or a header declaring 10 bytes with only 4 of them present, stay
  // held; no partial frame is handed out.
  for (const Bytes& tail : {bytes({0x4F, 0, 0}), concat({header('O', 10), text("half")})}) {
    Outcome out = run(concat({frame_of('O', text("whole")), tail}), {1});
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_FALSE(out.over_long);
  }
}

}  // namespace
}  // namespace bridge
