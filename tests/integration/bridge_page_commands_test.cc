// POSIX only for now: temporary roots with symbolic links, setenv, stub shell scripts.
#ifndef _WIN32
// The page commands over whole sessions with the scripted test host: input cut into frames,
// size changes, the "stopping" and "not running" answers, and, through the session driver
// program, web links handed to a stub launcher and a program killed from outside.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/environment.h"
#include "os/pipe.h"
#include "os/process.h"
#include "os/windows_rules.h"
#include "support/lib/os_probe.h"
#include "support/lib/recording_sink.h"
#include "support/lib/session_driver.h"
#include "support/lib/test_host.h"
#include "support/lib/test_root.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Reads the whole file as raw bytes, with no newline translation; if nothing can be read the
// result is an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the argument shape term_input takes, {"data": [..]}, with each byte as a JSON number from
// 0 to 255, so bytes that are not valid UTF-8 pass through unchanged.
json bytes_of(const std::vector<uint8_t>& data) {
  json array = json::array();
  for (uint8_t b : data) array.push_back(b);
  return json{{"data", array}};
}

// A session driven in this process, its host scripted through the environment.
class Commands : public testing::Test {
 protected:
  // The host is installed and the root variable is set before any test calls start(), which needs
  // both to find the host.
  void SetUp() override {
    root_.install_host();
    ::setenv("TAMBLIX_TERMINAL_ROOT", root_.path().c_str(), 1);
  }
  // Stops the session first, then clears the script variable so the next test does not inherit it,
  // then removes the log.
  void TearDown() override {
    driver_.stop();
    ::unsetenv("TAMBLIX_TEST_HOST_SCRIPT");
    std::filesystem::remove(log_);
  }

  // The driver reads the host script from the environment, so it must be set before term_start. A
  // failed ASSERT here ends only this helper, not the test that called it.
  void start(const std::string& script) {
    ::setenv("TAMBLIX_TEST_HOST_SCRIPT", script.c_str(), 1);
    test_support::CallAnswer answer = driver_.call("term_start", json{{"rows", 24}, {"cols", 80}});
    ASSERT_TRUE(answer.resolved) << answer.json;
  }

  // Searches all output received so far, joined together, so text split across several output
  // events still matches. Gives false after 20 s.
  bool wait_output(const std::string& text) {
    return sink_->wait_until(
        [&](const auto& events) {
          return test_support::output_bytes_of(events).find(text) != std::string::npos;
        },
        20s);
  }

  // Gives the refusal message of the call. As the polling loop below shows, it is empty while the
  // command is accepted.
  std::optional<std::string> error_of(const std::string& command, const json& args) {
    return driver_.call(command, args).error();
  }

  // Each fixture gets its own temporary root holding the scripted host.
  test_support::TestRoot root_;
  const std::string log_ = test_support::temp_file_path("commands-log");
  // Declared before driver_ because driver_ is built from it; members are constructed in
  // declaration order.
  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  test_support::SessionDriver driver_{sink_};
};

// Input is cut into pieces of at most 32768 bytes: 32768 gives one frame, 32769 gives 32768 + 1,
// and 70000 gives 32768 + 32768 + 4464 (70000 - 65536). That makes six input frames in all.
TEST_F(Commands, InputReachesTheHostInPiecesOfAtMost32768Bytes) {
  start("log " + log_ + ";echo");
  std::vector<uint8_t> all;
  for (size_t size : {32768u, 32769u, 70000u}) {
    std::vector<uint8_t> data(size);
    // The pattern depends on size, so the three inputs differ from one another and any reordering
    // would show.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31 + size) % 256);
    test_support::CallAnswer answer = driver_.call("term_input", bytes_of(data));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json, "null");
    all.insert(all.end(), data.begin(), data.end());
  }
  ASSERT_TRUE(sink_->wait_until(
      [&](const auto& events) {
        return test_support::output_bytes_of(events).size() >= all.size();
      },
      20s));
  // The echo host returns every byte in order, so the output must equal the concatenation of all
  // three inputs.
  EXPECT_EQ(sink_->output_bytes(), std::string(all.begin(), all.end()));

  // The log's first line plus one line for each of the six input frames.
  std::vector<std::string> lines = test_support::wait_for_lines(log_, 7, 10s);
  ASSERT_EQ(lines.size(), 7u);
  std::vector<std::string> frames;
  for (size_t k = 1; k < lines.size(); ++k)
    frames.push_back(lines[k].substr(0, lines[k].find(' ', 2)));
  EXPECT_EQ(frames, (std::vector<std::string>{"I 32768", "I 32768", "I 1", "I 32768", "I 32768",
                                              "I 4464"}));
}

TEST_F(Commands, ResizeReachesTheHostUnchanged) {
  start("echo-resize");
  // Both zero and large values must reach the host unchanged; the echo below shows both, in order.
  ASSERT_TRUE(driver_.call("term_resize", json{{"rows", 0}, {"cols", 0}}).resolved);
  ASSERT_TRUE(driver_.call("term_resize", json{{"rows", 65535}, {"cols", 1}}).resolved);
  ASSERT_TRUE(wait_output("resize 65535 1\n"));
  EXPECT_EQ(sink_->output_bytes(), "resize 0 0\nresize 65535 1\n");
}

// The host closes its input and runs on: once a write has failed the commands answer
// "stopping"; once its output has ended, "not running".
TEST_F(Commands, StoppingAfterAFailedWriteThenNotRunning) {
  // The host never reads and closes its input, so writes fail. The 1500 ms sleep keeps its output
  // open, leaving a window in which "stopping" can be seen. It then reports code 5 and exits with
  // 0.
  start("no-read;close-stdin;out ready;sleep 1500;exit-code 5;exit 0");
  ASSERT_TRUE(wait_output("ready"));
  std::optional<std::string> answer;
  // Polls because the first inputs can be accepted before the writer has met the closed pipe.
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        answer = error_of("term_input", json{{"data", {1}}});
        return answer.has_value();
      },
      10s));
  EXPECT_EQ(answer, "Tamblix is stopping");
  EXPECT_EQ(error_of("term_resize", json{{"rows", 1}, {"cols", 1}}), "Tamblix is stopping");
  // "Stopping" does not end the session; it runs until the host's output ends.
  EXPECT_TRUE(driver_.running());

  auto ended = sink_->wait_for("term:exit", 20s);
  ASSERT_TRUE(ended);
  // The payload is the last reported code, 5, not the process's own exit status of 0.
  EXPECT_EQ(ended->payload, "5");
  EXPECT_EQ(error_of("term_input", json{{"data", {1}}}), "Tamblix is not running");
  EXPECT_EQ(error_of("term_resize", json{{"rows", 1}, {"cols", 1}}), "Tamblix is not running");
}

// ---- The session driver as a program of its own. ----

// Puts a stub `xdg-open` in the driver's folder, where the link handler is looked for first.
// It records its arguments to TAMBLIX_TEST_LINK_LOG and does nothing without it. Installed by
// rename, so tests running side by side never see half a file.
void install_link_stub() {
  const std::string dir = TAMBLIX_SUPPORT_BIN_DIR;
  // The name includes the pid, so test processes running side by side never write the same
  // temporary file.
  const std::string tmp = dir + "/.xdg-open-" + std::to_string(::getpid());
  std::ofstream(tmp) << "#!/bin/sh\n"
                        "[ -n \"$TAMBLIX_TEST_LINK_LOG\" ] || exit 0\n"
                        "{ for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
                        "  printf 'count %s\\n' \"$#\"; } > \"$TAMBLIX_TEST_LINK_LOG.tmp\"\n"
                        "mv \"$TAMBLIX_TEST_LINK_LOG.tmp\" \"$TAMBLIX_TEST_LINK_LOG\"\n";
  // Made executable before the rename, so xdg-open never appears without its execute bit. The
  // script's own .tmp-then-mv does the same for the log, which the test waits on by its existence
  // alone.
  ASSERT_EQ(::chmod(tmp.c_str(), 0755), 0);
  ASSERT_EQ(std::rename(tmp.c_str(), (dir + "/xdg-open").c_str()), 0);
}

class DriverProgram {
 public:
  // Runs the driver binary with env applied over a snapshot of this process's environment. If the
  // start fails, it records a non-fatal failure and leaves proc_ empty, and the destructor then
  // does nothing.
  DriverProgram(std::vector<std::string> args, std::vector<os::EnvVar> env) {
    const std::string path = std::string(TAMBLIX_SUPPORT_BIN_DIR) + "/tamblix_session_driver";
    // The path also serves as argv[0]; the caller's arguments follow it.
    args.insert(args.begin(), path);
    os::Result<os::HostProcess> started = os::start_host_process(
        {path, args, os::apply_env_overrides(os::environment_snapshot(), env)});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    proc_ = std::move(started).value();
  }
  // Closes stdin and waits up to 20 s. If the process is still running it is killed, and then
  // always waited for, so it is reaped.
  ~DriverProgram() {
    if (!proc_.process.valid()) return;
    proc_.stdin_pipe.reset();  // the end of its input: it stops its session and ends
    if (!test_support::wait_until(
            [&] { return proc_.process.try_wait() == os::ExitCheck::kExited; }, 20s)) {
      (void)proc_.process.kill();
    }
    (void)proc_.process.wait();
  }

  // One JSON call per line, written whole or the test fails.
  void send(const json& call) {
    const std::string line = call.dump() + "\n";
    ASSERT_TRUE(os::write_all(proc_.stdin_pipe,
                              {reinterpret_cast<const uint8_t*>(line.data()), line.size()})
                    .ok());
  }

  // The next output line that satisfies `match`, read within 20 s.
  std::optional<json> next(const std::function<bool(const json&)>& match) {
    // One deadline covers all reads. Lines that do not match are skipped, and a read that yields
    // nothing ends the search at once.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = test_support::read_line(proc_.stdout_pipe, 20s);
      if (!line) return std::nullopt;
      json parsed = json::parse(*line, nullptr, false);
      if (match(parsed)) return parsed;
    }
    return std::nullopt;
  }
  std::optional<json> reply(const std::string& command) {
    // Lines without a "reply" field, such as events, read as "" and are skipped.
    return next([&](const json& j) { return j.value("reply", "") == command; });
  }

  os::HostProcess& proc() { return proc_; }

 private:
  os::HostProcess proc_;
};

TEST(SessionDriverProgram, WebLinkGoesToTheHandlerAsItsOneArgument) {
  // The stub must be in place before the driver starts, because the handler is looked up in the
  // driver's folder.
  install_link_stub();
  const std::string log = test_support::temp_file_path("link-log");
  test_support::TestRoot root;
  root.install_host();
  DriverProgram driver({}, {{"TAMBLIX_TEST_LINK_LOG", log},
                            {"TAMBLIX_TERMINAL_ROOT", root.path()},
                            {"TAMBLIX_TEST_HOST_SCRIPT", "echo"}});

  // A running session is not affected by it.
  driver.send({{"cmd", "term_start"}, {"args", {{"rows", 24}, {"cols", 80}}}});
  auto started = driver.reply("term_start");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["resolved"], true) << started->dump();

  // The link holds a space, non-ASCII bytes and shell metacharacters. The log must show exactly
  // one argument equal to the link, so nothing was split or expanded.
  const std::string link = "https://example.com/a b?q=caf\xc3\xa9&x=$(id);`ls`'\\";
  driver.send({{"cmd", "open_url"}, {"args", {{"url", link}}}});
  auto opened = driver.reply("open_url");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["resolved"], true) << opened->dump();
  EXPECT_TRUE((*opened)["value"].is_null());
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(log); }, 10s));
  EXPECT_EQ(read_file(log), "arg " + link + "\ncount 1\n");
  std::filesystem::remove(log);

  // The double quote makes the link unacceptable to is_openable_web_link, so it is refused with
  // this message.
  driver.send({{"cmd", "open_url"}, {"args", {{"url", "https://x/\"y"}}}});
  auto refused = driver.reply("open_url");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["resolved"], false);
  EXPECT_EQ((*refused)["value"], "Only web links can be opened");

  // The echo shows the session still works after both calls, and it gives a refused handler time
  // to have written its log.
  driver.send({{"cmd", "term_input"}, {"args", {{"data", {'o', 'k'}}}}});
  auto echoed = driver.next([](const json& j) { return j.value("event", "") == "term:output"; });
  ASSERT_TRUE(echoed);
  EXPECT_EQ((*echoed)["payload"], "b2s=");  // "ok"
  EXPECT_FALSE(std::filesystem::exists(log)) << "a refused link started the handler";
}

TEST(SessionDriverProgram, FirstProgramArgumentIsTheStartDirectory) {
  test_support::TestRoot root;
  root.install_host();
  // Covers a start directory with a space and an empty one; the second argument must have no
  // effect. Each round starts a fresh driver, destroyed at the end of the loop body.
  for (const std::string& arg : {std::string("/some dir"), std::string()}) {
    DriverProgram driver({arg, "ignored"},
                         {{"TAMBLIX_TERMINAL_ROOT", root.path()},
                          {"TAMBLIX_TEST_HOST_SCRIPT", "print-env TAMBLIX_START_DIR;exit 0"}});
    driver.send({{"cmd", "term_start"}, {"args", {{"rows", 24}, {"cols", 80}}}});
    auto out = driver.next([](const json& j) { return j.value("event", "") == "term:output"; });
    ASSERT_TRUE(out);
    EXPECT_EQ(test_support::decode_output_payload((*out)["payload"].dump()),
              "TAMBLIX_START_DIR=" + arg + "\n");
  }
}

// The program killed from outside while a session runs: its host's whole tree ends with it.
TEST(SessionDriverProgram, KilledProgramLeavesNoSurvivor) {
  test_support::TestRoot root;
  root.install_host();
  const std::string plain = test_support::temp_file_path("grandchild");
  // This grandchild calls setsid, leaving the host's session and process group, so ending it takes
  // more than a signal to that group.
  const std::string detached = test_support::temp_file_path("setsid-grandchild");
  DriverProgram driver({}, {{"TAMBLIX_TERMINAL_ROOT", root.path()},
                            {"TAMBLIX_TEST_HOST_SCRIPT",
                             "spawn " + plain + ";spawn " + detached + " setsid;out ready"}});
  driver.send({{"cmd", "term_start"}, {"args", {{"rows", 24}, {"cols", 80}}}});
  ASSERT_TRUE(driver.next([](const json& j) { return j.value("event", "") == "term:output"; }));
  auto a = test_support::wait_for_lines(plain, 1, 10s);
  auto b = test_support::wait_for_lines(detached, 1, 10s);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Each pid file holds one line with its grandchild's pid.
  const std::vector<long> pids = {std::stol(a[0]), std::stol(b[0])};
  EXPECT_TRUE(test_support::process_alive(pids[0]) && test_support::process_alive(pids[1]));

  ASSERT_TRUE(driver.proc().process.kill().ok());
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        return !test_support::process_alive(pids[0]) && !test_support::process_alive(pids[1]);
      },
      10s));
  // Cleanup, so that a failed check leaves no grandchild running.
  test_support::kill_all(pids);
  std::filesystem::remove(plain);
  std::filesystem::remove(detached);
}

}  // namespace

#endif  // _WIN32
