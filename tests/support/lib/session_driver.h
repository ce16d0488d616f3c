#pragma once
// The session bridge as the program wires it, without a window: an application whose state
// store holds a TermState, dispatch_command as its command handler, and an event sink of the
// caller's choice (a RecordingSink in tests, a line printer in tamblix_session_driver). Page
// calls go in as JSON and come back answered, as the shell would answer them. Header-only, so
// that only the targets that link the bridge use it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/commands.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "shell/app_handle.h"
#include "shell/event_sink.h"
#include "shell/invocation.h"
#include "shell/rejections.h"

namespace test_support {

// How the shell settled one page call.
struct CallAnswer {
  bool handled = false;   // dispatch_command took it (else the shell's not-found rejection)
  bool resolved = false;  // resolved, or rejected
  std::string json;       // the JSON value it was settled with

  // The rejected text, when rejected with a JSON string.
  std::optional<std::string> error() const {
    if (resolved) return std::nullopt;
    auto v = nlohmann::json::parse(json, nullptr, false);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

class SessionDriver {
 public:
  explicit SessionDriver(std::shared_ptr<shell::EventSink> sink)
      : store_(std::make_shared<shell::StateStore>()), app_(std::move(sink), store_) {
    store_->manage(std::make_unique<bridge::TermState>());
  }
  SessionDriver(const SessionDriver&) = delete;
  SessionDriver& operator=(const SessionDriver&) = delete;
  // The program's exit path: a session still running is stopped, so no host is left behind.
  ~SessionDriver() { stop(); }

  shell::AppHandle app() const { return app_; }
  bridge::TermState& state() const { return app_.state<bridge::TermState>(); }

  // One page call, with JSON arguments or a raw byte payload; answered before it returns.
  CallAnswer call(std::string command, const nlohmann::json& args) const {
    return call(std::move(command), shell::CallBody(shell::JsonArgs(args)));
  }
  CallAnswer call(std::string command, std::vector<uint8_t> payload) const {
    return call(std::move(command), shell::CallBody(std::move(payload)));
  }
  CallAnswer call(std::string command, shell::CallBody body) const {
    auto answer = std::make_shared<std::optional<CallAnswer>>();
    shell::Invocation inv{command, std::move(body), "main", app_,
                          shell::Reply([answer](bool resolved, std::string json) {
                            *answer = CallAnswer{true, resolved, std::move(json)};
                          })};
    bool handled = bridge::dispatch_command(inv);
    if (!handled) {
      inv.reply.reject(nlohmann::json(shell::rejection::command_not_found(command)).dump());
    }
    CallAnswer out = answer->value_or(CallAnswer{handled, false, "\"unanswered\""});
    out.handled = handled;
    return out;
  }

  // A page call written as JSON text: {"cmd": NAME, "args": VALUE} or {"cmd": NAME,
  // "bytes": [..]} for a raw byte payload. Nothing when the text is not such a call.
  std::optional<CallAnswer> call_json(std::string_view text) const {
    auto line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object() || !line.contains("cmd") || !line["cmd"].is_string()) {
      return std::nullopt;
    }
    std::string command = line["cmd"].get<std::string>();
    if (line.contains("bytes")) {
      std::vector<uint8_t> payload;
      for (const auto& b : line["bytes"]) payload.push_back(b.get<uint8_t>());
      return call(std::move(command), std::move(payload));
    }
    return call(std::move(command), line.value("args", nlohmann::json::object()));
  }

  // The exit hook's step: stops a running session (Stop, grace, kill, release).
  void stop() const { bridge::stop_session(state()); }

  // True while a session is stored.
  bool running() const {
    auto lock = state().lock();
    return state().slot().has_value();
  }

 private:
  std::shared_ptr<shell::StateStore> store_;
  shell::AppHandle app_;
};

}  // namespace test_support
