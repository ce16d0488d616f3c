#pragma once
// One page call of a command, as the shell hands it to the program's command handler.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/app_handle.h"
#include "shell/json_args.h"

namespace shell {

// Answers the page's call; used once. Later uses are ignored.
class Reply {
 public:
  using Fn = std::function<void(bool resolved, std::string json)>;
  Reply() = default;
  explicit Reply(Fn fn) : fn_(std::move(fn)) {}

  void resolve(std::string json) { answer(true, std::move(json)); }
  void reject(std::string json) { answer(false, std::move(json)); }

 private:
  void answer(bool resolved, std::string json) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    fn_ = nullptr;
    fn(resolved, std::move(json));
  }
  Fn fn_;
};

// The JSON arguments, or in their place a raw byte payload.
using CallBody = std::variant<JsonArgs, std::vector<uint8_t>>;

struct Invocation {
  std::string command;
  CallBody body;
  // Label of the calling web view's window.
  std::string webview_label;
  // The application that the calling web view belongs to.
  AppHandle app;
  Reply reply;
};

// Returns true when it handled (and answered) the call; false leaves the call unanswered and
// the shell rejects it as an unknown command.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace shell
