#include "bridge/commands.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/frame.h"
#include "bridge/open_url.h"
#include "bridge/term_start.h"
#include "os/utf8.h"
#include "shell/args.h"
#include "shell/json_text.h"

namespace bridge {
namespace {

// Each reader returns the command's result, or the rejection of the first refused argument;
// arguments are read in this fixed order and the body runs only when all were accepted.
CommandResult call_term_start(const shell::Invocation& call) {
  shell::AppHandle app = call.app;
  auto state = shell::arg_state<TermState>(call, "state");
  if (!state) return std::move(state).take_error();
  auto rows = shell::arg_u16(call, "rows");
  if (!rows) return std::move(rows).take_error();
  auto cols = shell::arg_u16(call, "cols");
  if (!cols) return std::move(cols).take_error();
  return term_start(std::move(app), **state, *rows, *cols);
}

CommandResult call_term_input(const shell::Invocation& call) {
  auto state = shell::arg_state<TermState>(call, "state");
  if (!state) return std::move(state).take_error();
  auto data = shell::arg_bytes(call, "data");
  if (!data) return std::move(data).take_error();
  return term_input(**state, std::move(data).value());
}

CommandResult call_term_resize(const shell::Invocation& call) {
  auto state = shell::arg_state<TermState>(call, "state");
  if (!state) return std::move(state).take_error();
  auto rows = shell::arg_u16(call, "rows");
  if (!rows) return std::move(rows).take_error();
  auto cols = shell::arg_u16(call, "cols");
  if (!cols) return std::move(cols).take_error();
  return term_resize(**state, *rows, *cols);
}

CommandResult call_open_url(const shell::Invocation& call) {
  auto url = shell::arg_string(call, "url");
  if (!url) return std::move(url).take_error();
  return open_url(std::move(url).value());
}

using CommandFn = CommandResult (*)(const shell::Invocation&);

// Names compare byte for byte, case included.
CommandFn find_command(std::string_view name) {
  if (name == "term_start") return call_term_start;
  if (name == "term_input") return call_term_input;
  if (name == "term_resize") return call_term_resize;
  if (name == "open_url") return call_open_url;
  return nullptr;
}

// Puts one whole encoded frame on the running session's queue.
CommandResult send_frame(TermState& state, Frame frame) {
  std::optional<Frame> refused;
  {
    auto lock = state.lock();
    std::optional<HostSession>& session = state.slot();
    if (!session) return os::error("Tamblix is not running");
    refused = session->input.send(std::move(frame));
  }
  if (refused) return os::error("Tamblix is stopping");
  return {};
}

// An error text as a JSON string. Texts should already be UTF-8, and are written straight
// out; a stray invalid byte is replaced rather than failing the answer.
std::string json_string(const std::string& text) {
  if (os::utf8::is_valid(text)) {
    std::string out;
    shell::append_json_string(out, text);
    return out;
  }
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool dispatch_command(shell::Invocation& call) {
  CommandFn command = find_command(call.command);
  if (command == nullptr) return false;
  CommandResult result = command(call);
  if (result.ok()) {
    call.reply.resolve("null");
  } else {
    call.reply.reject(json_string(result.error()));
  }
  return true;
}

CommandResult term_input(TermState& state, std::vector<uint8_t> data) {
  std::span<const uint8_t> rest(data);
  while (!rest.empty()) {
    size_t n = std::min(rest.size(), INPUT_CHUNK_LIMIT);
    CommandResult sent = send_frame(state, make_frame(FrameKind::Input, rest.first(n)));
    if (!sent) return sent;
    rest = rest.subspan(n);
  }
  return {};
}

CommandResult term_resize(TermState& state, uint16_t rows, uint16_t cols) {
  const uint8_t payload[4] = {static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows & 0xFF),
                              static_cast<uint8_t>(cols >> 8), static_cast<uint8_t>(cols & 0xFF)};
  return send_frame(state, make_frame(FrameKind::Resize, payload));
}

}  // namespace bridge
