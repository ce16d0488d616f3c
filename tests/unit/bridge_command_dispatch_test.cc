// Dispatch of the four page commands (names, argument order, replies) and the send path of
// term_input and term_resize, on a session whose queue the test reads itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/commands.h"
#include "bridge/frame.h"
#include "bridge/term_state.h"
#include "shell/rejections.h"

namespace {

using nlohmann::json;

// How one call was answered, filled in by the reply callback that App::call builds; answered stays
// false when dispatch never invokes the reply.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string json;
};

// An application whose state store holds a TermState (unless told not to) and no event sink.
struct App {
  // The store is shared so that every AppHandle made by handle() reaches the same TermState;
  // with_state=false leaves the store without one, which dispatch must report.
  explicit App(bool with_state = true) : store(std::make_shared<shell::StateStore>()) {
    if (with_state) store->manage(std::make_unique<bridge::TermState>());
  }
  shell::AppHandle handle() const { return shell::AppHandle(nullptr, store); }
  // Dereferences without a check, so it must only be used on an App built with state.
  bridge::TermState& state() const { return *store->try_get<bridge::TermState>(); }

  // Dispatches one call; returns whether it was handled and how it was answered.
  std::pair<bool, Answer> call(std::string command, const json& args) const {
    return call(std::move(command), shell::CallBody(shell::JsonArgs(args)));
  }
  std::pair<bool, Answer> call(std::string command, std::vector<uint8_t> payload) const {
    return call(std::move(command), shell::CallBody(std::move(payload)));
  }
  // The Answer sits behind a shared_ptr captured by the reply, and is copied out right after
  // dispatch_command returns, so only a reply given during that call is seen; a later reply would
  // be lost.
  std::pair<bool, Answer> call(std::string command, shell::CallBody body) const {
    auto answer = std::make_shared<Answer>();
    shell::Invocation inv{std::move(command), std::move(body), "main", handle(),
                          shell::Reply([answer](bool resolved, std::string text) {
                            answer->answered = true;
                            answer->resolved = resolved;
                            answer->json = std::move(text);
                          })};
    // False means the command name was not one of the page commands; the reply is then left to
    // other handlers and not touched here.
    bool handled = bridge::dispatch_command(inv);
    return {handled, *answer};
  }

  std::shared_ptr<shell::StateStore> store;
};

// A session without a host: the test holds the queue's receiving end.
bridge::FrameReceiver store_session(bridge::TermState& state) {
  // The sender goes into the stored session and the receiver comes back to the test, so the test
  // sees exactly the frames the command code queues.
  auto [sender, receiver] = bridge::make_frame_queue();
  // The slot is written only while the state's lock is held, the same way the command code reaches
  // it.
  auto lock = state.lock();
  state.slot().emplace(bridge::HostSession{os::HostProcess{}, std::move(sender), os::Job{}});
  return std::move(receiver);
}

// Every frame queued so far, once the session has been taken out and released.
std::vector<bridge::Frame> drain(bridge::TermState& state, bridge::FrameReceiver& frames) {
  // Taking the session out and dropping it releases the only sender; without that, receive() below
  // would wait for more frames and the drain would never end.
  if (auto session = state.take()) bridge::drop_session(std::move(*session));
  std::vector<bridge::Frame> out;
  while (auto f = frames.receive()) out.push_back(std::move(*f));
  return out;
}

// Replies carry JSON text, so a refusal message is compared in its JSON-encoded form, quotes and
// escapes included.
std::string rejected(const std::string& text) {
  return json(text).dump();
}

TEST(DispatchCommand, LeavesOtherNamesToTheShell) {
  App app;
  // Matching is exact and case-sensitive: a changed case, an extra or missing letter, a trailing
  // space or a camel-cased name is not dispatched. Every argument a page command could want is
  // supplied, so only the name can cause the refusal.
  for (const char* name : {"term_Start", "TERM_INPUT", "term_starts", "term_star", "open_url ",
                           "openUrl", "", "term_stop", "plugin:event|listen"}) {
    auto [handled, answer] = app.call(
        name, json{{"rows", 1}, {"cols", 1}, {"data", json::array()}, {"url", "https://x"}});
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(answer.answered) << name;
  }
}

// One row of the refusal table: a command, its arguments as text, and the exact message the reply
// must carry.
struct RefusalCase {
  const char* command;
  const char* args;  // JSON text; "BYTES" for a raw byte payload
  std::string expected;
};

class DispatchRefusal : public testing::TestWithParam<RefusalCase> {};

// The first refused argument in the command's order is the one named; the body does not run.
TEST_P(DispatchRefusal, NamesTheFirstRefusedArgument) {
  const RefusalCase& c = GetParam();
  App app;
  auto frames = store_session(app.state());
  shell::CallBody body;
  // A raw byte payload in place of JSON arguments; each command refuses it, naming its first
  // argument.
  if (std::string(c.args) == "BYTES") {
    body = std::vector<uint8_t>{'{', '}'};
  } else {
    // value() throws if the table text does not parse, which fails the case instead of sending a
    // bad body.
    body = shell::JsonArgs::from_text(shell::SharedText(c.args)).value();
  }
  auto [handled, answer] = app.call(c.command, std::move(body));
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answer.answered);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.json, rejected(c.expected));
  // Refusals must come before anything reaches the queue; drain also releases the session so this
  // check cannot hang.
  EXPECT_TRUE(drain(app.state(), frames).empty()) << "a refused call sent a frame";
}

using shell::rejection::byte_payload;
using shell::rejection::invalid_argument;
using shell::rejection::missing_argument;
// Shared start of the message for rows and cols, which must be whole numbers in the 16-bit
// unsigned range; the table appends how the found value is shown.
const char* const kU16 = "expected an integer from 0 to 65535, found ";

// Among other things the rows show that a positional array counts as missing rows, that 24.0 and
// 2.4e1 are refused as non-integers and both shown as 24.0, and that with rows 24.0 and cols "x"
// only rows is named because it comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRefusal,
    testing::Values(
        RefusalCase{"term_resize", "BYTES", byte_payload("term_resize", "rows")},
        RefusalCase{"term_start", "BYTES", byte_payload("term_start", "rows")},
        RefusalCase{"term_input", "BYTES", byte_payload("term_input", "data")},
        RefusalCase{"open_url", "BYTES", byte_payload("open_url", "url")},
        RefusalCase{"term_resize", R"([24, 80])", missing_argument("term_resize", "rows")},
        RefusalCase{"term_resize", R"({"cols": 80})", missing_argument("term_resize", "rows")},
        RefusalCase{"term_resize", R"({"rows": 24})", missing_argument("term_resize", "cols")},
        RefusalCase{"term_resize", R"({"rows": 24.0, "cols": "x"})",
                    invalid_argument("term_resize", "rows", std::string(kU16) + "24.0")},
        RefusalCase{"term_resize", R"({"rows": 65536})",
                    invalid_argument("term_resize", "rows", std::string(kU16) + "65536")},
        RefusalCase{"term_resize", R"({"rows": -1})",
                    invalid_argument("term_resize", "rows", std::string(kU16) + "-1")},
        RefusalCase{"term_resize", R"({"rows": "24", "cols": 80})",
                    invalid_argument("term_resize", "rows", std::string(kU16) + "a string")},
        RefusalCase{"term_resize", R"({"rows": null, "cols": 80})",
                    invalid_argument("term_resize", "rows", std::string(kU16) + "null")},
        RefusalCase{"term_resize", R"({"rows": 24, "cols": 2.4e1})",
                    invalid_argument("term_resize", "cols", std::string(kU16) + "24.0")},
        RefusalCase{"term_start", R"({"cols": 80})", missing_argument("term_start", "rows")},
        RefusalCase{"term_start", R"({"rows": 24.5, "cols": 80})",
                    invalid_argument("term_start", "rows", std::string(kU16) + "24.5")},
        RefusalCase{"term_input", R"({"data": [1, 256]})",
                    invalid_argument("term_input", "data",
                                     "expected an integer from 0 to 255 at index 1, found 256")},
        RefusalCase{"term_input", R"({"data": "ls"})",
                    invalid_argument("term_input", "data",
                                     "expected an array of integers from 0 to 255, found a "
                                     "string")},
        RefusalCase{"term_input", R"({"bytes": [1]})", missing_argument("term_input", "data")},
        RefusalCase{"open_url", R"({"url": 5})",
                    invalid_argument("open_url", "url", "expected a string, found 5")},
        RefusalCase{"open_url", R"({"link": "https://x"})", missing_argument("open_url", "url")},
        RefusalCase{"open_url", R"({"url": "ftp://x"})", "Only web links can be opened"}));

// Without a TermState the refusal names the state parameter even though the one-byte payload is
// not valid JSON, so the state is checked before the body is read.
TEST(DispatchCommand, MissingStateIsNamedBeforeAnyJsonKey) {
  App app(/*with_state=*/false);
  for (const char* command : {"term_start", "term_input", "term_resize"}) {
    auto [handled, answer] = app.call(command, std::vector<uint8_t>{1});
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer.json, rejected(shell::rejection::state_not_managed(command, "state")));
  }
  // open_url needs no state.
  auto [handled, answer] = app.call("open_url", json{{"url", "mailto:x"}});
  // A mailto link is turned down by the link rule itself, which shows open_url was dispatched and
  // ran without any TermState.
  EXPECT_EQ(answer.json, rejected("Only web links can be opened"));
}

TEST(DispatchCommand, AnswersNullOnSuccessAndIgnoresExtraKeys) {
  App app;
  auto frames = store_session(app.state());
  // Keys the command does not take, including ones named state and app, are ignored rather than
  // refused.
  auto [handled, answer] = app.call(
      "term_resize", json{{"rows", 24}, {"cols", 80}, {"state", "x"}, {"app", 1}, {"more", {}}});
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.json, "null");
  auto [handled2, answer2] = app.call("term_input", json::parse(R"({"data": [104, 105]})"));
  EXPECT_TRUE(answer2.resolved);
  EXPECT_EQ(answer2.json, "null");

  auto sent = drain(app.state(), frames);
  ASSERT_EQ(sent.size(), 2u);
  // Resize frame: the type byte, a 4-byte big-endian length of 4, then rows 24 and cols 80, each
  // as two big-endian bytes.
  EXPECT_EQ(sent[0], (bridge::Frame{'R', 0, 0, 0, 4, 0, 24, 0, 80}));
  // Input frame: length 2, then the bytes 104 and 105 unchanged.
  EXPECT_EQ(sent[1], (bridge::Frame{'I', 0, 0, 0, 2, 'h', 'i'}));
}

// No session is stored here at all.
TEST(DispatchCommand, NoSessionIsNotRunningExceptForEmptyInput) {
  App app;
  // Empty input succeeds even without a session, so there is nothing to send and no session is
  // needed.
  auto [h1, empty] = app.call("term_input", json{{"data", json::array()}});
  EXPECT_TRUE(empty.resolved);
  EXPECT_EQ(empty.json, "null");
  // Any non-empty input, like a resize, needs a session and is refused with the not-running
  // message.
  auto [h2, input] = app.call("term_input", json{{"data", {1}}});
  EXPECT_EQ(input.json, rejected("Tamblix is not running"));
  auto [h3, resize] = app.call("term_resize", json{{"rows", 1}, {"cols", 1}});
  EXPECT_EQ(resize.json, rejected("Tamblix is not running"));
}

// Once the receiving end is gone, sending hands the frame back, and both commands then answer with
// the stopping message instead of the not-running one.
TEST(SendFrame, StoppingOnceTheWriterHasLetGoOfTheQueue) {
  bridge::TermState state;
  auto frames = store_session(state);
  frames.release();  // what the input writer does after a failed write
  EXPECT_EQ(bridge::term_input(state, {1, 2}).error(), "Tamblix is stopping");
  EXPECT_EQ(bridge::term_resize(state, 1, 1).error(), "Tamblix is stopping");
  auto lock = state.lock();
  // A failed send leaves the session in its slot; only taking it out ends it.
  EXPECT_TRUE(state.slot().has_value()) << "the session stays stored";
}

// Each value is written high byte first, rows before cols; 0x1234 by 0xABCD gives 12 34 AB CD, and
// 65535 gives FF FF.
TEST(TermResize, PayloadIsRowsThenColsBigEndian) {
  bridge::TermState state;
  auto frames = store_session(state);
  ASSERT_TRUE(bridge::term_resize(state, 0, 0).ok());
  ASSERT_TRUE(bridge::term_resize(state, 65535, 1).ok());
  ASSERT_TRUE(bridge::term_resize(state, 0x1234, 0xABCD).ok());
  auto sent = drain(state, frames);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (bridge::Frame{'R', 0, 0, 0, 4, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sent[1], (bridge::Frame{'R', 0, 0, 0, 4, 0xFF, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(sent[2], (bridge::Frame{'R', 0, 0, 0, 4, 0x12, 0x34, 0xAB, 0xCD}));
}

// Parameters: the total input length and the payload size of each frame it must become.
class TermInputPieces : public testing::TestWithParam<std::pair<size_t, std::vector<size_t>>> {};

TEST_P(TermInputPieces, CutsAtTheChunkLimitInOrder) {
  const auto& [total, sizes] = GetParam();
  bridge::TermState state;
  auto frames = store_session(state);
  std::vector<uint8_t> data(total);
  // The added i/256 shifts the pattern every 256 bytes, so pieces sent in the wrong order or
  // repeated would not join back into the same bytes.
  for (size_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  ASSERT_TRUE(bridge::term_input(state, data).ok());

  auto sent = drain(state, frames);
  ASSERT_EQ(sent.size(), sizes.size());
  std::vector<uint8_t> joined;
  for (size_t k = 0; k < sent.size(); ++k) {
    const auto& f = sent[k];
    ASSERT_EQ(f.size(), bridge::kFrameHeaderSize + sizes[k]);
    EXPECT_EQ(f[0], 'I');
    // Reads the big-endian length from header bytes 1 to 4; it must equal both the expected piece
    // size and the bytes that follow.
    uint32_t len = (uint32_t{f[1]} << 24) | (uint32_t{f[2]} << 16) | (uint32_t{f[3]} << 8) | f[4];
    EXPECT_EQ(len, sizes[k]);
    joined.insert(joined.end(), f.begin() + bridge::kFrameHeaderSize, f.end());
  }
  EXPECT_EQ(joined, data);
}

// The chunk limit is 32768: one byte more gives a 1-byte second frame, 70000 gives 32768 + 32768 +
// 4464, and 0 bytes send no frame.
INSTANTIATE_TEST_SUITE_P(Table, TermInputPieces,
                         testing::Values(std::pair<size_t, std::vector<size_t>>{1, {1}},
                                         std::pair<size_t, std::vector<size_t>>{32768, {32768}},
                                         std::pair<size_t, std::vector<size_t>>{32769, {32768, 1}},
                                         std::pair<size_t, std::vector<size_t>>{
                                             70000, {32768, 32768, 4464}},
                                         std::pair<size_t, std::vector<size_t>>{0, {}}));

// Another thread ends the session as soon as the first piece is queued. The pieces queued
// before stay queued, in order; the rest are not sent; the call answers "not running".
TEST(TermInput, SessionEndingBetweenPiecesKeepsThePiecesSent) {
  // 500 full pieces give the other thread time to end the session while the sender is still
  // between pieces.
  constexpr size_t kPieces = 500;
  std::vector<uint8_t> data(kPieces * bridge::INPUT_CHUNK_LIMIT);
  // Because 251 does not divide the chunk size, each piece starts at a different point of the
  // pattern, so two pieces can never look alike.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);

  bool ended_midway = false;
  // Whether the session ends before the last piece depends on timing, so the attempt is repeated
  // up to five times before the test fails.
  for (int attempt = 0; attempt < 5 && !ended_midway; ++attempt) {
    bridge::TermState state;
    auto frames = store_session(state);
    std::vector<bridge::Frame> sent;
    // Waits for the first frame, ends the session at once, then keeps receiving until the queue
    // reports its end, collecting every frame in order.
    std::thread ender([&] {
      auto first = frames.receive();
      ASSERT_TRUE(first.has_value());
      sent.push_back(std::move(*first));
      if (auto session = state.take()) bridge::drop_session(std::move(*session));
      while (auto f = frames.receive()) sent.push_back(std::move(*f));
    });
    bridge::CommandResult result = bridge::term_input(state, data);
    ender.join();

    ASSERT_GE(sent.size(), 1u);
    // Whatever the timing, what was sent is an in-order prefix of the pieces, each one a full
    // chunk matching its place in the data.
    ASSERT_LE(sent.size(), kPieces);
    for (size_t k = 0; k < sent.size(); ++k) {
      ASSERT_EQ(sent[k].size(), bridge::kFrameHeaderSize + bridge::INPUT_CHUNK_LIMIT);
      ASSERT_TRUE(std::equal(sent[k].begin() + bridge::kFrameHeaderSize, sent[k].end(),
                             data.begin() + k * bridge::INPUT_CHUNK_LIMIT))
          << "piece " << k << " out of order";
    }
    // Fewer pieces than were cut means the session ended midway and the call must report that; all
    // of them means the sender finished first, which counts as success.
    if (sent.size() < kPieces) {
      ended_midway = true;
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "Tamblix is not running");
    } else {
      EXPECT_TRUE(result.ok());
    }
  }
  EXPECT_TRUE(ended_midway) << "the session never ended between two pieces";
}

}  // namespace
