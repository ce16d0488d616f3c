#include "shell/event_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(EventsBatchText, PlainStringsTravelBareAndLengthsCountUtf16) {
  const std::string text = shell::events_batch_text({
      {"term:output", R"("QUJD")"},
      {"term:exit", "3"},
      {"x", R"("a\"b")"},                     // escapes: stays JSON
      {"bad\xff", "1"},                       // not UTF-8: left out
      {"y", "\"\xed\xa0\x80\""},              // a surrogate in UTF-8: left out
      {"z", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // U+00E9 and U+1F600: 1 + 2 units
  });
  EXPECT_EQ(text,
            "[[\"term:output\",4,1],[\"term:exit\",1,0],[\"x\",6,0],[\"z\",3,1]]\n"
            "QUJD3\"a\\\"b\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(shell::events_batch_text({}), "[]\n");
}

// A sink whose main thread is the test's: posted tasks run when the test says.
struct Fixture {
  std::vector<std::function<void()>> tasks;
  std::thread::id main = std::this_thread::get_id();
  std::shared_ptr<shell::PageEventSink> sink =
      shell::PageEventSink::create([this] { return std::this_thread::get_id() == main; },
                                   [this](std::function<void()> task) {
                                     std::lock_guard lock(mutex);
                                     tasks.push_back(std::move(task));
                                     return true;
                                   });
  std::mutex mutex;
  void run_posted() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
};

TEST(PageEventSink, PullsWaitForEventsAndTakeAboutWhatTheyAskFor) {
  Fixture f;
  f.sink->add_view("main");
  f.sink->listen("main", "out", 1);
  std::vector<std::string> answers;
  auto record = [&](std::string text) { answers.push_back(std::move(text)); };
  f.sink->pull("main", 4, record);
  EXPECT_TRUE(answers.empty()) << "answered with nothing to give";
  ASSERT_TRUE(f.sink->emit("out", R"("aaaa")"));
  ASSERT_TRUE(f.sink->emit("other", "1"));  // nobody listens
  ASSERT_TRUE(f.sink->emit_to("main", "out", R"("bb")"));
  ASSERT_TRUE(f.sink->emit_to("elsewhere", "out", R"("cc")"));
  ASSERT_TRUE(f.sink->emit("out", R"("dd")"));
  f.run_posted();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], "[[\"out\",4,1]]\naaaa") << "a pull takes at least one event, then stops";
  f.sink->pull("main", 1 << 20, record);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], "[[\"out\",2,1],[\"out\",2,1]]\nbbdd");

  // A new document: its waiting pull is dropped, and what came for the old one is not its.
  f.sink->pull("main", 1 << 20, record);
  ASSERT_TRUE(f.sink->emit("out", R"("old")"));
  f.sink->forget_listeners("main");
  f.run_posted();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], "");
  f.sink->listen("main", "out", 2);
  ASSERT_TRUE(f.sink->emit("out", R"("new")"));
  f.sink->pull("main", 1 << 20, record);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3], "[[\"out\",3,1]]\nnew");

  f.sink->pull("main", 1 << 20, record);
  f.sink->close();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4], "") << "the loop's end drops the waiting pull";
  EXPECT_FALSE(f.sink->emit("out", R"("late")"));
}

TEST(PageEventSink, APullOfAnotherScriptOfThePageStrandsNeither) {
  Fixture f;
  f.sink->add_view("main");
  f.sink->listen("main", "out", 1);
  std::vector<std::string> page, other;
  auto to = [](std::vector<std::string>& answers) {
    return [&answers](std::string text) { answers.push_back(std::move(text)); };
  };
  // The page's pull waits; another pull comes: each gets its own events, the first one first.
  f.sink->pull("main", 4, to(page));
  f.sink->pull("main", 4, to(other));
  EXPECT_TRUE(page.empty() && other.empty()) << "answered with nothing to give";
  ASSERT_TRUE(f.sink->emit("out", R"("aaaa")"));
  ASSERT_TRUE(f.sink->emit("out", R"("bbbb")"));
  ASSERT_TRUE(f.sink->emit("out", R"("cccc")"));
  f.run_posted();
  EXPECT_EQ(page, std::vector<std::string>{"[[\"out\",4,1]]\naaaa"});
  EXPECT_EQ(other, std::vector<std::string>{"[[\"out\",4,1]]\nbbbb"});
  // The page goes on pulling, and takes what is left and what comes next.
  f.sink->pull("main", 1 << 20, to(page));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1], "[[\"out\",4,1]]\ncccc");

  // Two pulls waiting when the loop ends: both are dropped.
  f.sink->pull("main", 1 << 20, to(page));
  f.sink->pull("main", 1 << 20, to(other));
  f.sink->close();
  ASSERT_EQ(page.size(), 3u);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(page[2], "");
  EXPECT_EQ(other[1], "");
}

TEST(PageEventSink, AnEmitterWaitsUntilThePageHasTakenEnough) {
  Fixture f;
  f.sink->add_view("main");
  f.sink->listen("main", "out", 1);
  const std::string payload = "\"" + std::string(shell::kEmitHighWatermark / 4, 'x') + "\"";
  std::atomic<int> emitted{0};
  std::thread emitter([&] {
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(f.sink->emit("out", payload));
      ++emitted;
    }
  });
  size_t taken = 0;
  for (int round = 0; round < 1000 && taken < 8; ++round) {
    std::this_thread::sleep_for(5ms);
    f.run_posted();
    // No page has taken anything yet, so no more than the high watermark may be queued.
    if (taken == 0) {
      EXPECT_LE(emitted.load(), 4);
    }
    if (emitted.load() >= 3 || taken > 0) {
      f.sink->pull("main", 1, [&](std::string text) { taken += text.empty() ? 0 : 1; });
    }
  }
  emitter.join();
  EXPECT_EQ(taken, 8u);
}

TEST(PageEventSink, EventsOfAGoneOrDeafPageHoldNobodyBack) {
  Fixture f;
  f.sink->add_view("main");
  f.sink->listen("main", "out", 1);
  const std::string payload = "\"" + std::string(shell::kEmitHighWatermark / 2, 'x') + "\"";
  ASSERT_TRUE(f.sink->emit("out", payload));
  ASSERT_TRUE(f.sink->emit("out", payload));
  f.run_posted();
  f.sink->unlisten("main", "out", 1);  // its events there are dropped
  std::thread emitter([&] { EXPECT_TRUE(f.sink->emit("out", payload)); });
  emitter.join();
  f.sink->listen("main", "out", 1);
  ASSERT_TRUE(f.sink->emit("out", payload));
  f.run_posted();
  f.sink->remove_view("main");
  std::thread after([&] { EXPECT_TRUE(f.sink->emit("out", payload)); });
  after.join();
}

}  // namespace
