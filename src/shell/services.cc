#include "shell/services.h"

#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/args.h"
#include "shell/manifests.h"
#include "shell/rejections.h"

namespace shell {
namespace {

using nlohmann::json;

// A text as a JSON string. Texts here hold names that the page chose; a stray invalid byte is
// replaced rather than throwing, which in a reply's destructor would end the process.
std::string json_string(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void resolve_with(Invocation& call, const json& value) {
  call.reply.resolve(value.dump());
}

// An unsigned integer argument (the page's handler ids).
os::Result<uint64_t> arg_id(const Invocation& call, std::string_view key) {
  auto value = arg_json(call, key);
  if (!value) return std::move(value).take_error();
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value->get<int64_t>());
  }
  return os::error(
      rejection::invalid_argument(call.command, key, "expected a non-negative integer"));
}

os::Result<std::string> arg_event(const Invocation& call) {
  auto name = arg_string(call, "event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return os::error(rejection::invalid_argument(
        call.command, "event",
        "an event name is letters, digits and the characters \"-/:_\", not empty"));
  }
  return name;
}

// The JSON payload argument, which may be absent (null).
std::string arg_payload(const Invocation& call) {
  const auto* args = std::get_if<JsonArgs>(&call.body);
  if (args == nullptr) return "null";
  auto payload = args->member("payload");
  return payload ? json::parse(*payload).dump() : "null";
}

// Paths as the page's path functions see them: POSIX rules.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string dirname_of(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

std::string basename_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extname_of(std::string_view path) {
  const std::string base = basename_of(path);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

// Runs `op` on the "path" argument and resolves with its text.
template <class Op>
void with_path(Invocation& call, Op op) {
  auto path = arg_string(call, "path");
  if (!path) return reject_with(call, path.error());
  resolve_with(call, op(*path));
}

void serve_window_query(Invocation& call, std::string_view operation, const WindowInfo& w) {
  if (operation == "title") return resolve_with(call, w.title);
  if (operation == "inner_size") {
    return resolve_with(call, {{"width", w.inner_width}, {"height", w.inner_height}});
  }
  if (operation == "outer_size") {
    return resolve_with(call, {{"width", w.outer_width}, {"height", w.outer_height}});
  }
  if (operation == "inner_position")
    return resolve_with(call, {{"x", w.inner_x}, {"y", w.inner_y}});
  if (operation == "outer_position")
    return resolve_with(call, {{"x", w.outer_x}, {"y", w.outer_y}});
  if (operation == "scale_factor") return resolve_with(call, w.scale_factor);
  if (operation == "is_focused") return resolve_with(call, w.focused);
  if (operation == "is_visible") return resolve_with(call, w.visible);
  if (operation == "is_maximized") return resolve_with(call, w.maximized);
  if (operation == "is_minimized") return resolve_with(call, w.minimized);
  if (operation == "is_fullscreen") return resolve_with(call, w.fullscreen);
  if (operation == "is_decorated") return resolve_with(call, w.decorated);
  if (operation == "is_resizable") return resolve_with(call, w.resizable);
  reject_with(call, rejection::command_not_found(call.command));
}

void answer(Invocation& call, const os::Result<void>& result) {
  if (result) {
    call.reply.resolve("null");
  } else {
    reject_with(call, result.error());
  }
}

bool is_served(std::string_view command) {
  for (std::string_view served : served_operations()) {
    if (served == command) return true;
  }
  return false;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void reject_with(Invocation& call, const std::string& text) {
  call.reply.reject(json_string(text));
}

Reply make_reply(std::string command, std::function<void(bool, std::string)> send) {
  // Shared by every copy of the reply's function; answers once, and on its end if never used.
  struct Answer {
    std::string command;
    std::function<void(bool, std::string)> send;
    bool answered = false;
    ~Answer() {
      if (!answered && send) {
        send(false, json_string("command `" + command + "` was dropped without an answer"));
      }
    }
  };
  auto state = std::make_shared<Answer>();
  state->command = std::move(command);
  state->send = std::move(send);
  return Reply([state](bool resolved, std::string text) {
    if (state->answered) return;
    state->answered = true;
    state->send(resolved, std::move(text));
  });
}

void serve_call(Invocation& call, bool local_content, const AccessAuthority* authority,
                const CommandHandler& program, const AppContext& context, ShellBackend& backend) {
  using Route = AccessDecision::Route;
  AccessDecision decision;
  if (authority != nullptr) {
    decision = decide(*authority, call.command, local_content, call.webview_label);
  } else if (local_content) {
    decision.route =
        is_shell_operation(call.command) ? Route::shell_operation : Route::program_command;
  } else {
    decision.error = rejection::not_allowed(call.command);
  }
  switch (decision.route) {
    case Route::refused:
      return reject_with(call, decision.error);
    case Route::shell_operation:
      return serve_shell_operation(call, context, backend);
    case Route::program_command:
      if (!program || !program(call)) {
        reject_with(call, rejection::command_not_found(call.command));
      }
      return;
  }
}

void serve_shell_operation(Invocation& call, const AppContext& context, ShellBackend& backend) {
  auto name = parse_operation_name(call.command);
  if (!name || !is_served(call.command)) {
    return reject_with(call, rejection::command_not_found(call.command));
  }
  const std::string_view service = name->service;
  const std::string_view operation = name->operation;
  const std::string& label = call.webview_label;

  if (service == "events") {
    auto event = arg_event(call);
    if (!event) return reject_with(call, event.error());
    if (operation == "listen" || operation == "unlisten") {
      auto id = arg_id(call, "handler");
      if (!id) return reject_with(call, id.error());
      if (operation == "listen") {
        backend.listen(label, *event, *id);
      } else {
        backend.unlisten(label, *event, *id);
      }
      return call.reply.resolve("null");
    }
    if (operation == "emit") return answer(call, call.app.emit(*event, arg_payload(call)));
    if (operation == "emit_to") {
      auto target = arg_string(call, "target");
      if (!target) return reject_with(call, target.error());
      return answer(call, backend.emit_to(*target, *event, arg_payload(call)));
    }
  } else if (service == "window") {
    if (operation == "set_title") {
      auto title = arg_string(call, "title");
      if (!title) return reject_with(call, title.error());
      return answer(call, backend.set_title(label, std::move(*title)));
    }
    if (operation == "close") return answer(call, backend.close(label));
    auto info = backend.window_info(label);
    if (!info) return reject_with(call, "window `" + label + "` not found");
    return serve_window_query(call, operation, *info);
  } else if (service == "application") {
    if (operation == "name") return resolve_with(call, context.config.product_name);
    if (operation == "version") return resolve_with(call, context.config.app_version);
    if (operation == "identifier") return resolve_with(call, context.config.app_identifier);
    if (operation == "shell_version") return resolve_with(call, std::string(kShellVersion));
  } else if (service == "paths") {
    if (operation == "normalize") return with_path(call, normalize_path);
    if (operation == "dirname") return with_path(call, dirname_of);
    if (operation == "basename") return with_path(call, basename_of);
    if (operation == "extname") return with_path(call, extname_of);
    if (operation == "is_absolute") {
      return with_path(call, [](std::string_view p) { return !p.empty() && p.front() == '/'; });
    }
    if (operation == "join") {
      auto paths = arg_json(call, "paths");
      if (!paths) return reject_with(call, paths.error());
      std::string joined;
      if (paths->is_array()) {
        for (const json& part : *paths) {
          if (!part.is_string()) {
            return reject_with(call, rejection::invalid_argument(call.command, "paths",
                                                                 "expected an array of strings"));
          }
          const auto& text = part.get_ref<const std::string&>();
          if (text.empty()) continue;
          if (!joined.empty()) joined += '/';
          joined += text;
        }
        return resolve_with(call, normalize_path(joined));
      }
      return reject_with(
          call, rejection::invalid_argument(call.command, "paths", "expected an array of strings"));
    }
  } else if (service == "resources") {
    // The shell holds no resources for pages, so no id names one.
    return reject_with(call, "resource id not found");
  }
  reject_with(call, rejection::command_not_found(call.command));
}

}  // namespace shell
