// Session threads and the end of a session, with the scripted test host on real pipes.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "bridge/frame.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "support/lib/test_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::RecordedEvent;
using test_support::RecordingSink;
using test_support::TestApp;

constexpr auto kBound = 20s;  // no step of these tests comes near it unless something hangs

// Puts one frame on the running session's queue, as the page commands do.
bool send(TestApp& t, bridge::FrameKind kind, const std::string& payload) {
  auto lock = t.state().lock();
  if (!t.state().slot()) return false;
  std::vector<uint8_t> bytes(payload.begin(), payload.end());
  return !t.state().slot()->input.send(bridge::make_frame(kind, bytes)).has_value();
}

std::optional<std::string> wait_exit(TestApp& t) {
  auto e = t.sink->wait_for("term:exit", kBound);
  if (!e) return std::nullopt;
  return e->payload;
}

bool slot_empty(TestApp& t) {
  auto lock = t.state().lock();
  return !t.state().slot().has_value();
}

struct ExitCase {
  const char* name;
  const char* script;
  const char* exit_payload;
  const char* output;
};

class ExitCodeTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, TermExitCarriesTheLastReportedCode) {
  const ExitCase& c = GetParam();
  TestApp t;
  ASSERT_TRUE(test_support::start_test_session(t, c.script));
  EXPECT_EQ(wait_exit(t), c.exit_payload);
  EXPECT_EQ(t.sink->output_bytes(), c.output);
  EXPECT_EQ(t.sink->count("term:exit"), 1u);
  EXPECT_TRUE(slot_empty(t));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ExitCodeTest,
    testing::Values(
        ExitCase{"NoExitFrameReportsOne", "out hi; exit 0", "1", "hi"},
        ExitCase{"ExitZeroThenClose", "exit-code 0; close-stdout; sleep 100; exit 5", "0", ""},
        ExitCase{"LastWins", "exit-code 3; out a; exit-code 0; exit 0", "0", "a"},
        ExitCase{"MinusOne", "exit-code -1; exit 0", "-1", ""},
        ExitCase{"IntMin", "exit-code -2147483648; exit 0", "-2147483648", ""},
        ExitCase{"WrongLengthsIgnored",
                 "exit-code 7; frame E \\0\\0\\0; frame E \\0\\0\\0\\0\\0; out next; exit 0", "7",
                 "next"},
        ExitCase{"OutputAfterExitStillShown", "exit-code 0; out after; exit 0", "0", "after"},
        ExitCase{
            "UnknownAndHostBoundKindsSkippedWhole",
            "frame Z 0123456789; frame I in; frame R \\0\\1\\0\\1; frame X ; out shown; exit 0",
            "1", "shown"},
        ExitCase{"UnfinishedTailDropped", "out whole; raw O\\0\\0\\0\\x09half; exit 0", "1",
                 "whole"},
        // On Windows a zero-byte write completes the reader's read with nothing: not the end.
        // (Wine does not pass it through an anonymous pipe; win32_process_test checks the read.)
        ExitCase{"ZeroLengthWriteIsNotTheEnd", "out a; empty-write; out b; exit-code 0; exit 0",
                 "0", "ab"}),
    [](const testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

TEST(OutputReader, OneEventPerOutputFrameEmptyOnesIncluded) {
  TestApp t;
  ASSERT_TRUE(test_support::start_test_session(t, "out ab; frame O ; out c; exit-code 0; exit 0"));
  ASSERT_EQ(wait_exit(t), "0");
  std::vector<std::string> payloads;
  for (const RecordedEvent& e : t.sink->events()) {
    if (e.name == "term:output") payloads.push_back(e.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{"\"YWI=\"", "\"\"", "\"Yw==\""}));
  EXPECT_EQ(t.sink->events().back().name, "term:exit");
}

TEST(OutputReader, LargestFrameIsDeliveredWhole) {
  TestApp t;
  ASSERT_TRUE(
      test_support::start_test_session(t, "flood 1048576 1048576; out tail; exit-code 0; exit 0"));
  ASSERT_EQ(wait_exit(t), "0");
  const std::string out = t.sink->output_bytes();
  ASSERT_EQ(out.size(), bridge::MAX_FRAME_PAYLOAD + 4);
  EXPECT_EQ(out.substr(0, 3), "abc");
  EXPECT_EQ(out[bridge::MAX_FRAME_PAYLOAD - 1], char('a' + (bridge::MAX_FRAME_PAYLOAD - 1) % 26));
  EXPECT_EQ(out.substr(bridge::MAX_FRAME_PAYLOAD), "tail");
}

TEST(OutputReader, SlotIsEmptyWhenTermExitIsEmitted) {
  TestApp t;
  std::atomic<int> seen{-1};
  t.sink->on_emit([&](const RecordedEvent& e) {
    if (e.name == "term:exit") seen = slot_empty(t) ? 1 : 0;
  });
  ASSERT_TRUE(test_support::start_test_session(t, "exit-code 0; exit 0"));
  ASSERT_EQ(wait_exit(t), "0");
  EXPECT_EQ(seen.load(), 1);
}

TEST(OutputReader, FailedEmitsAreIgnored) {
  TestApp t;
  t.sink->set_failing(true);
  ASSERT_TRUE(test_support::start_test_session(t, "out a; out b; err e; exit-code 4; exit 0"));
  EXPECT_EQ(wait_exit(t), "4");
  EXPECT_TRUE(t.sink->wait_until(
      [](const RecordingSink::Events& ev) {
        return std::count_if(ev.begin(), ev.end(),
                             [](auto& e) { return e.name == "term:output"; }) == 3;
      },
      kBound));
}

// Over-long length: the host may still run and nobody reads its output; the session is stopped
// in order, the host and its tree are gone, and "term:exit" still comes with the last code.
TEST(OutputReader, OverLongFrameStopsAHostThatExitsOnStop) {
  TestApp t;
  const std::string pid_file = test_support::temp_file_path("grandchild");
  const std::string log = test_support::temp_file_path("log");
  auto s =
      test_support::start_test_session(t, "log " + log + "; spawn " + pid_file +
                                              " setsid; exit-code 5; header O 1048577; out never");
  ASSERT_TRUE(s);
  const auto start = Clock::now();
  EXPECT_EQ(wait_exit(t), "5");
  EXPECT_LT(Clock::now() - start, 4s);  // ended by its Stop, long before the grace is over
  EXPECT_EQ(t.sink->output_bytes(), "");
  EXPECT_TRUE(slot_empty(t));
  EXPECT_TRUE(test_support::wait_process_gone(s->host_pid, kBound));
  auto lines = test_support::read_lines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "X 0");
  auto pid = test_support::read_lines(pid_file);
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_TRUE(test_support::wait_process_gone(std::stol(pid[0]), kBound));
  std::remove(pid_file.c_str());
  std::remove(log.c_str());
}

TEST(OutputReader, OverLongFrameKillsAHostThatIgnoresStop) {
  TestApp t;
  auto s = test_support::start_test_session(
      t, "ignore-stop; exit-code 9; header Z 4294967295; sleep 60000", /*with_job=*/false);
  ASSERT_TRUE(s);
  const auto start = Clock::now();
  EXPECT_EQ(wait_exit(t), "9");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(test_support::wait_process_gone(s->host_pid, kBound));
}

// A host that closes its output but keeps running can never show anything again: it is stopped
// in order (Stop, then a kill if it ignores it), and only then does the page learn of the end,
// so a start in answer finds no host left behind. Without a job, so that nothing but the stop
// can end it.
class HostClosesItsOutput : public testing::TestWithParam<const char*> {};

TEST_P(HostClosesItsOutput, IsStoppedBeforeTermExit) {
  TestApp t;
  const std::string log = test_support::temp_file_path("log");
  auto s = test_support::start_test_session(
      t, "log " + log + "; " + GetParam() + "; exit-code 4; close-stdout; sleep 60000",
      /*with_job=*/false);
  ASSERT_TRUE(s);
  EXPECT_EQ(wait_exit(t), "4");
  EXPECT_FALSE(test_support::process_alive(s->host_pid));  // gone before the page hears
  EXPECT_TRUE(slot_empty(t));
  EXPECT_EQ(test_support::read_lines(log).back(), "X 0");
  std::remove(log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostClosesItsOutput, testing::Values("", "ignore-stop"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.index == 0 ? "ExitsOnStop" : "IgnoresStop");
                         });

TEST(OutputReader, HostThatExitsAfterClosingItsOutputIsNotStopped) {
  TestApp t;
  const std::string log = test_support::temp_file_path("log");
  auto s = test_support::start_test_session(
      t, "log " + log + "; exit-code 0; close-stdout; sleep 200; exit 0", /*with_job=*/false);
  ASSERT_TRUE(s);
  EXPECT_EQ(wait_exit(t), "0");
  EXPECT_FALSE(test_support::process_alive(s->host_pid));
  // Only the log's first line: no Stop frame reached it.
  EXPECT_EQ(test_support::read_lines(log).size(), 1u);
  std::remove(log.c_str());
}

TEST(DiagnosticsReader, CarriageReturnBeforeEveryLineFeed) {
  const std::pair<const char*, const char*> cases[] = {{"a\\nb", "a\r\nb"},
                                                       {"a\\r\\nb", "a\r\r\nb"}};
  for (auto [script_text, expected] : cases) {
    TestApp t;
    ASSERT_TRUE(
        test_support::start_test_session(t, std::string("err ") + script_text + "; exit 0"));
    ASSERT_TRUE(wait_exit(t));
    EXPECT_TRUE(
        t.sink->wait_until([](const RecordingSink::Events& ev) { return ev.size() == 2; }, kBound));
    EXPECT_EQ(t.sink->output_bytes(), expected);
  }
}

TEST(InputWriter, FramesReachTheHostWholeAndInOrder) {
  TestApp t;
  const std::string log = test_support::temp_file_path("log");
  ASSERT_TRUE(
      test_support::start_test_session(t, "log " + log + "; echo; echo-resize; close-stderr"));
  // More than a pipe holds, in full-size frames, so the writer meets partial writes.
  std::string big;
  for (size_t i = 0; i < 12 * bridge::INPUT_CHUNK_LIMIT; ++i) big += char('A' + i % 23);
  for (size_t at = 0; at < big.size(); at += bridge::INPUT_CHUNK_LIMIT) {
    ASSERT_TRUE(send(t, bridge::FrameKind::Input, big.substr(at, bridge::INPUT_CHUNK_LIMIT)));
  }
  ASSERT_TRUE(send(t, bridge::FrameKind::Resize, std::string("\0\x18\0\x50", 4)));
  ASSERT_TRUE(t.sink->wait_until(
      [&](const RecordingSink::Events& ev) {
        return test_support::output_bytes_of(ev).size() >= big.size() + 13;
      },
      kBound));
  EXPECT_EQ(t.sink->output_bytes(), big + "resize 24 80\n");

  // The Stop frame follows what was queued; the host exits on it: released without a kill.
  const auto start = Clock::now();
  bridge::stop_session(t.state());
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_TRUE(slot_empty(t));
  EXPECT_EQ(wait_exit(t), "1");
  auto lines = test_support::read_lines(log);
  ASSERT_EQ(lines.size(), 1 + 12 + 1 + 1u);
  EXPECT_EQ(lines[13], "R 4 00180050");
  EXPECT_EQ(lines[14], "X 0");
  std::remove(log.c_str());
}

TEST(InputWriter, FailedWriteEndsItAndLaterSendsFail) {
  TestApp t;
  auto s = test_support::start_test_session(t, "no-read; close-stdin; out ready; sleep 60000");
  ASSERT_TRUE(s);
  ASSERT_TRUE(
      t.sink->wait_until([&](const RecordingSink::Events& ev) { return !ev.empty(); }, kBound));
  // The first frame meets the closed pipe; from then on the queue refuses frames.
  bool refused = false;
  const auto deadline = Clock::now() + kBound;
  while (!refused && Clock::now() < deadline) {
    refused = !send(t, bridge::FrameKind::Input, "x");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(slot_empty(t));  // the session itself goes on until the output ends

  // End it by hand, as a stop would after its grace.
  auto session = t.state().take();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->child.process.kill());
  ASSERT_TRUE(session->child.process.wait());
  bridge::drop_session(std::move(*session));
  EXPECT_EQ(wait_exit(t), "1");  // the reader found no session and still reports
}

TEST(StopSession, HostThatIgnoresStopIsKilledAfterTheGrace) {
  TestApp t;
  const std::string log = test_support::temp_file_path("log");
  auto s = test_support::start_test_session(t, "log " + log + "; ignore-stop; out up; sleep 60000");
  ASSERT_TRUE(s);
  ASSERT_TRUE(t.sink->wait_for("term:output", kBound));
  const auto start = Clock::now();
  bridge::stop_session(t.state());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(slot_empty(t));
  EXPECT_FALSE(test_support::process_alive(s->host_pid));
  EXPECT_EQ(wait_exit(t), "1");
  EXPECT_EQ(test_support::read_lines(log).back(), "X 0");
  std::remove(log.c_str());
}

// The input writer has ended (the host closed its input): the Stop frame is refused, and the
// grace and the kill follow all the same. Without a job, so that only the kill can end a host.
TEST(StopSession, RefusedStopStillGivesTheGraceThenKills) {
  const struct {
    const char* name;
    const char* then;  // what the host does once its input is closed
    bool exits_itself;
  } cases[] = {{"exits within the grace", "sleep 1000; mark leaving; exit 0", true},
               {"never exits", "sleep 60000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const std::string marks = test_support::temp_file_path("marks");
    auto s = test_support::start_test_session(
        t, "no-read; marks " + marks + "; close-stdin; out ready; " + c.then, /*with_job=*/false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(t.sink->wait_for("term:output", kBound));
    // The first frame meets the closed pipe and ends the writer; from then on frames are refused.
    bool refused = false;
    const auto deadline = Clock::now() + kBound;
    while (!refused && Clock::now() < deadline) {
      refused = !send(t, bridge::FrameKind::Input, "x");
      if (!refused) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(refused);
    ASSERT_FALSE(slot_empty(t));

    bridge::stop_session(t.state());
    EXPECT_TRUE(slot_empty(t));
    EXPECT_FALSE(test_support::process_alive(s->host_pid));
    // A host that ends by itself within the grace was not killed before it could.
    const std::vector<std::string> marked = test_support::read_lines(marks);
    EXPECT_EQ(!marked.empty() && marked[0].starts_with("leaving "), c.exits_itself);
    EXPECT_EQ(wait_exit(t), "1");
    std::remove(marks.c_str());
  }
}

TEST(StopSession, HostAlreadyGoneIsSeenAtTheFirstCheck) {
  TestApp t;
  // stdout is handed to a grandchild, so the output does not end when the host exits.
  const std::string pid_file = test_support::temp_file_path("grandchild");
  auto s = test_support::start_test_session(t, "spawn " + pid_file + " keep-stdio; exit 3");
  ASSERT_TRUE(s);
  ASSERT_TRUE(test_support::wait_process_gone(s->host_pid, kBound));
  EXPECT_FALSE(slot_empty(t));
  const auto start = Clock::now();
  bridge::stop_session(t.state());
  EXPECT_LT(Clock::now() - start, 4s);
  // Releasing the job ends the grandchild, and with it the output.
  EXPECT_EQ(wait_exit(t), "1");
  auto pid = test_support::read_lines(pid_file);
  ASSERT_EQ(pid.size(), 1u);
  EXPECT_TRUE(test_support::wait_process_gone(std::stol(pid[0]), kBound));
  std::remove(pid_file.c_str());
}

// The output reader's end path and stop_session race for the session: exactly one of them
// releases it, "term:exit" comes once, and nothing is left running.
TEST(StopSession, RacesTheEndPath) {
  for (int round = 0; round < 20; ++round) {
    TestApp t;
    auto s = test_support::start_test_session(t, round % 2 ? "exit 0" : "sleep 5; exit 0");
    ASSERT_TRUE(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    bridge::stop_session(t.state());
    EXPECT_TRUE(slot_empty(t));
    EXPECT_EQ(wait_exit(t), "1");
    EXPECT_TRUE(test_support::wait_process_gone(s->host_pid, kBound));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.sink->count("term:exit"), 1u);
  }
}

TEST(StopSession, NoSessionReturnsAtOnce) {
  bridge::TermState state;
  const auto start = Clock::now();
  bridge::stop_session(state);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Session, NewSessionCanStartOnTermExit) {
  TestApp t;
  ASSERT_TRUE(test_support::start_test_session(t, "exit-code 2; exit 0"));
  ASSERT_EQ(wait_exit(t), "2");
  auto second = test_support::start_test_session(t, "exit-code 0; exit 0");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(t.sink->wait_until(
      [](const RecordingSink::Events& ev) {
        return std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.name == "term:exit"; }) ==
               2;
      },
      kBound));
  EXPECT_EQ(t.sink->events().back().payload, "0");
}

}  // namespace
