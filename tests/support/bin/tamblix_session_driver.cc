// tamblix_session_driver: the session bridge as the program wires it, driven by page calls
// given as JSON lines, without a window. For tests that need the program as a process of its
// own (its command line, its own directory, being killed from outside).
//
// Usage: tamblix_session_driver [ARG...]   (ARG... are the program's arguments: the first one
// is the start directory, as for the program)
//
// Standard input, one call per line:
//   {"cmd": "term_start", "args": {"rows": 24, "cols": 80}}
//   {"cmd": "term_input", "bytes": [1, 2]}            (a raw byte payload instead of JSON)
// Standard output, one JSON object per line, in the order they happen:
//   {"reply": "term_start", "handled": true, "resolved": true, "value": null}
//   {"event": "term:output", "payload": "aGk="}
//   {"bad_line": "..."}                              (a line that is not a call)
//   {"stopped": true}                                (after the end of standard input)
// At the end of standard input the driver runs the exit hook's stop_session and ends with
// status 0. The root is found as the program finds it (TAMBLIX_TERMINAL_ROOT, else the folder
// of the driver's own executable), so tests set TAMBLIX_TERMINAL_ROOT. Link handlers are found as
// the program finds them, starting in the driver's own folder, where tests put a stub
// `xdg-open`.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/environment.h"
#include "shell/event_sink.h"
#include "support/lib/session_driver.h"

namespace {

// Every line goes out whole and at once: events come from the session's threads.
class LinePrinter : public shell::EventSink {
 public:
  os::Result<void> emit(std::string_view event, std::string payload_json) override {
    print("{\"event\":" + nlohmann::json(std::string(event)).dump() +
          ",\"payload\":" + payload_json + "}");
    return {};
  }

  void print(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  os::save_program_args(argc, argv);
  auto printer = std::make_shared<LinePrinter>();
  test_support::SessionDriver driver(printer);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    std::optional<test_support::CallAnswer> answer;
    try {
      answer = driver.call_json(line);
    } catch (const nlohmann::json::exception&) {
      answer.reset();
    }
    if (!answer) {
      printer->print(
          "{\"bad_line\":" +
          nlohmann::json(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
          "}");
      continue;
    }
    printer->print("{\"reply\":" + nlohmann::json(parsed["cmd"]).dump() +
                   ",\"handled\":" + (answer->handled ? "true" : "false") + ",\"resolved\":" +
                   (answer->resolved ? "true" : "false") + ",\"value\":" + answer->json + "}");
  }
  driver.stop();
  printer->print("{\"stopped\":true}");
  // The session's threads are not joined; end without running static destructors under them.
  std::_Exit(0);
}
