/*
 * Routes each accepted page call and serves the shell operations itself. serve_call asks the
 * access authority for a route; without an authority, only local content is served, sorted by the
 * "shell:" prefix. A shell operation is then looked up by exact name in kServedOperations, and a
 * program command goes to the program's handler. Handlers read their arguments through the arg_
 * helpers, which turn a missing or wrong argument into a rejection text. They answer through the
 * call's Reply, which make_reply builds to answer once. The path operations work on the text
 * alone.
 */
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
  // nlohmann stores a parsed non-negative integer as unsigned; the signed branch takes a
  // non-negative value held as signed. So 7 passes, while -1, 2.5 and "7" are refused.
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
  // A byte-payload call has no payload member, and an absent member is also sent as JSON null.
  if (args == nullptr) return "null";
  auto payload = args->member("payload");
  // The member's text is parsed and dumped again, so the emitted payload is compact JSON whatever
  // spacing the page used.
  return payload ? json::parse(*payload).dump() : "null";
}

// Paths as the page's path functions see them: POSIX rules.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The loop runs up to i == size, so the last segment, or the empty one after a trailing slash,
  // is visited too.
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // A leading ".." survives only in relative paths; above the root it is dropped. So "/../x"
    // gives "/x" and "../a/.." gives "..".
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
  // When every part cancels out: "a/.." gives ".", "a/../" gives "./" and "/a/.." gives "/".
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
  // Examples: "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/" and "a" gives ".".
  std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

std::string basename_of(std::string_view path) {
  path = strip_trailing_slashes(path);
  // The root has no base name; an empty path also gives "".
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extname_of(std::string_view path) {
  const std::string base = basename_of(path);
  const size_t dot = base.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension: ".bashrc" gives "", "a.tar.gz"
  // gives ".gz" and "a." gives ".".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

void answer(Invocation& call, const os::Result<void>& result) {
  if (result) {
    call.reply.resolve("null");
  } else {
    reject_with(call, result.error());
  }
}

// ---- the operations that the shell serves itself

template <void (ShellBackend::*Change)(std::string_view, std::string_view, uint64_t)>
void change_listener(Invocation& call, const AppContext&, ShellBackend& backend) {
  // The event is checked before the handler id, so a call wrong in both is refused for its event.
  // The backend gets the calling web view's label together with the event and id.
  auto event = arg_event(call);
  if (!event) return reject_with(call, event.error());
  auto id = arg_id(call, "handler");
  if (!id) return reject_with(call, id.error());
  (backend.*Change)(call.webview_label, *event, *id);
  call.reply.resolve("null");
}

void emit(Invocation& call, const AppContext&, ShellBackend&) {
  auto event = arg_event(call);
  if (!event) return reject_with(call, event.error());
  // arg_payload has no rejection path, so apart from the event name only the emit's own result can
  // refuse.
  answer(call, call.app.emit(*event, arg_payload(call)));
}

void emit_to(Invocation& call, const AppContext&, ShellBackend& backend) {
  auto event = arg_event(call);
  if (!event) return reject_with(call, event.error());
  auto target = arg_string(call, "target");
  if (!target) return reject_with(call, target.error());
  // Nothing here checks the target beyond its being a string; the backend's result decides the
  // answer.
  answer(call, backend.emit_to(*target, *event, arg_payload(call)));
}

void set_title(Invocation& call, const AppContext&, ShellBackend& backend) {
  auto title = arg_string(call, "title");
  if (!title) return reject_with(call, title.error());
  // Acts on the calling web view's own label; this handler reads no other window name.
  answer(call, backend.set_title(call.webview_label, std::move(*title)));
}

void close_window(Invocation& call, const AppContext&, ShellBackend& backend) {
  answer(call, backend.close(call.webview_label));
}

// A query of the calling page's window.
template <json (*Query)(const WindowInfo&)>
void window_query(Invocation& call, const AppContext&, ShellBackend& backend) {
  auto info = backend.window_info(call.webview_label);
  // A label with no open window is refused, and the refusal names that label.
  if (!info) return reject_with(call, rejection::window_not_found(call.webview_label));
  resolve_with(call, Query(*info));
}

template <auto Field>
json field(const WindowInfo& w) {
  // Gives one WindowInfo member as JSON, e.g. the title string or the scale factor.
  return w.*Field;
}

template <auto Width, auto Height>
json size_of(const WindowInfo& w) {
  // For inner_size this gives {"width": w, "height": h} from the two chosen members.
  return {{"width", w.*Width}, {"height", w.*Height}};
}

template <auto X, auto Y>
json position_of(const WindowInfo& w) {
  return {{"x", w.*X}, {"y", w.*Y}};
}

template <std::string AppConfig::*Field>
void config_text(Invocation& call, const AppContext& context, ShellBackend&) {
  resolve_with(call, context.config.*Field);
}

void shell_version(Invocation& call, const AppContext&, ShellBackend&) {
  resolve_with(call, std::string(kShellVersion));
}

// Runs `Op` on the "path" argument and resolves with its result.
template <auto Op>
void path_query(Invocation& call, const AppContext&, ShellBackend&) {
  auto path = arg_string(call, "path");
  if (!path) return reject_with(call, path.error());
  // Op returns text or, for is_absolute, a bool; either one converts to a single JSON value.
  resolve_with(call, Op(*path));
}

bool is_absolute_path(std::string_view path) {
  // Only a leading slash counts, as in POSIX.
  return !path.empty() && path.front() == '/';
}

void join_paths(Invocation& call, const AppContext&, ShellBackend&) {
  auto paths = arg_json(call, "paths");
  if (!paths) return reject_with(call, paths.error());
  if (!paths->is_array()) {
    return reject_with(
        call, rejection::invalid_argument(call.command, "paths", "expected an array of strings"));
  }
  std::string joined;
  // One non-string element refuses the whole call, even after earlier parts were joined.
  for (const json& part : *paths) {
    if (!part.is_string()) {
      return reject_with(
          call, rejection::invalid_argument(call.command, "paths", "expected an array of strings"));
    }
    const auto& text = part.get_ref<const std::string&>();
    // Empty parts are skipped, and the joined text is then normalized, so ["a", "", "../b"] gives
    // "b" and [] gives ".".
    if (text.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += text;
  }
  resolve_with(call, normalize_path(joined));
}

// The shell holds no resources for pages, so no id names one.
void close_resource(Invocation& call, const AppContext&, ShellBackend&) {
  reject_with(call, "resource id not found");
}

// Maps a full operation name to its handler; serve_shell_operation and served_operations both read
// the table below.
struct ServedOperation {
  std::string_view name;
  void (*serve)(Invocation&, const AppContext&, ShellBackend&);
};

// Every other operation that a grant allows is answered with the shell's not-found rejection.
constexpr ServedOperation kServedOperations[] = {
    {"shell:events|listen", change_listener<&ShellBackend::listen>},
    {"shell:events|unlisten", change_listener<&ShellBackend::unlisten>},
    {"shell:events|emit", emit},
    {"shell:events|emit_to", emit_to},
    {"shell:window|set_title", set_title},
    {"shell:window|close", close_window},
    {"shell:window|title", window_query<field<&WindowInfo::title>>},
    {"shell:window|inner_size",
     window_query<size_of<&WindowInfo::inner_width, &WindowInfo::inner_height>>},
    {"shell:window|outer_size",
     window_query<size_of<&WindowInfo::outer_width, &WindowInfo::outer_height>>},
    {"shell:window|inner_position",
     window_query<position_of<&WindowInfo::inner_x, &WindowInfo::inner_y>>},
    {"shell:window|outer_position",
     window_query<position_of<&WindowInfo::outer_x, &WindowInfo::outer_y>>},
    {"shell:window|scale_factor", window_query<field<&WindowInfo::scale_factor>>},
    {"shell:window|is_focused", window_query<field<&WindowInfo::focused>>},
    {"shell:window|is_visible", window_query<field<&WindowInfo::visible>>},
    {"shell:window|is_maximized", window_query<field<&WindowInfo::maximized>>},
    {"shell:window|is_minimized", window_query<field<&WindowInfo::minimized>>},
    {"shell:window|is_fullscreen", window_query<field<&WindowInfo::fullscreen>>},
    {"shell:window|is_decorated", window_query<field<&WindowInfo::decorated>>},
    {"shell:window|is_resizable", window_query<field<&WindowInfo::resizable>>},
    {"shell:application|name", config_text<&AppConfig::product_name>},
    {"shell:application|version", config_text<&AppConfig::app_version>},
    {"shell:application|identifier", config_text<&AppConfig::app_identifier>},
    {"shell:application|shell_version", shell_version},
    {"shell:paths|join", join_paths},
    {"shell:paths|dirname", path_query<dirname_of>},
    {"shell:paths|extname", path_query<extname_of>},
    {"shell:paths|basename", path_query<basename_of>},
    {"shell:paths|normalize", path_query<normalize_path>},
    {"shell:paths|is_absolute", path_query<is_absolute_path>},
    {"shell:resources|close", close_resource},
};

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The bytes of non-ASCII UTF-8 fall in none of these ranges, so only ASCII names pass.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void reject_with(Invocation& call, const std::string& text) {
  // The rejection is sent as a JSON string, encoded with any invalid bytes replaced.
  call.reply.reject(json_string(text));
}

Reply make_reply(std::string command, std::function<void(bool, std::string)> send) {
  // Shared by every copy of the reply's function; answers once, and on its end if never used.
  struct Answer {
    std::string command;
    std::function<void(bool, std::string)> send;
    bool answered = false;
    ~Answer() {
      // An empty `send` has no one to tell, so nothing is sent.
      if (!answered && send) {
        send(false, json_string("command `" + command + "` was dropped without an answer"));
      }
    }
  };
  // The state lives in a shared_ptr captured by the reply's function. Copies of the Reply
  // therefore share one answered flag, and the destructor runs when the last copy is gone.
  auto state = std::make_shared<Answer>();
  state->command = std::move(command);
  state->send = std::move(send);
  return Reply([state](bool resolved, std::string text) {
    // Only the first resolve or reject reaches `send`; later ones are dropped without notice.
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
    // With an authority, it alone decides the route and the refusal text.
    decision = decide(*authority, call.command, local_content, call.webview_label);
  } else if (local_content) {
    // Without an authority, local content is served and routed by the "shell:" prefix, and other
    // content is refused as not allowed.
    decision.route =
        is_shell_operation(call.command) ? Route::kShellOperation : Route::kProgramCommand;
  } else {
    decision.error = rejection::not_allowed(call.command);
  }
  switch (decision.route) {
    case Route::kRefused:
      return reject_with(call, decision.error);
    case Route::kShellOperation:
      return serve_shell_operation(call, context, backend);
    case Route::kProgramCommand:
      // The program's handler returns whether it took the call; an absent handler, or one that
      // returns false, is answered as not found.
      if (!program || !program(call)) {
        reject_with(call, rejection::command_not_found(call.command));
      }
      return;
  }
}

std::vector<std::string_view> served_operations() {
  std::vector<std::string_view> names;
  for (const ServedOperation& operation : kServedOperations) names.push_back(operation.name);
  return names;
}

void serve_shell_operation(Invocation& call, const AppContext& context, ShellBackend& backend) {
  for (const ServedOperation& operation : kServedOperations) {
    if (operation.name == call.command) return operation.serve(call, context, backend);
  }
  // An allowed operation missing from the table gets the same not-found text as an unknown program
  // command.
  reject_with(call, rejection::command_not_found(call.command));
}

}  // namespace shell
