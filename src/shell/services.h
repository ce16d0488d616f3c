#pragma once
// Serving one page call: the access decision, then the program's command handler or the shell's
// own page functions (events, windows, application, paths, resources).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/access_control.h"
#include "shell/context.h"
#include "shell/invocation.h"

namespace shell {

// The shell's version, as the page reads it.
inline constexpr std::string_view kShellVersion = "0.1.0";

// A window's geometry and state in physical pixels, for the page's window queries.
struct WindowInfo {
  std::string title;
  int32_t inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  int32_t inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1;
  bool focused = false, visible = false, maximized = false, minimized = false;
  bool fullscreen = false, decorated = false, resizable = false;
};

// The backend's part of the shell's own page functions. Main thread only.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // Registers (or removes) the page handler `id` of the web view for the event.
  virtual void listen(std::string_view webview, std::string_view event, uint64_t id) = 0;
  virtual void unlisten(std::string_view webview, std::string_view event, uint64_t id) = 0;
  // Sends the event to the listening page of one window only.
  virtual os::Result<void> emit_to(std::string_view target, std::string_view event,
                                   std::string payload_json) = 0;
  virtual std::optional<WindowInfo> window_info(std::string_view label) = 0;
  virtual os::Result<void> set_title(std::string_view label, std::string title) = 0;
  // Closes the window as the user would, after the current call has been answered.
  virtual os::Result<void> close(std::string_view label) = 0;
};

// Answers the call with one of the shell's rejection texts (as a JSON string).
void reject_with(Invocation& call, const std::string& text);

// A reply that, if every copy of it is dropped unused, rejects the call instead of leaving the
// page waiting for ever.
Reply make_reply(std::string command, std::function<void(bool resolved, std::string json)> send);

// Serves one call. `local_content`: the calling page is the shell's own compiled-in content.
// Without an authority only local content is served: "shell:" operations by the shell, the
// rest by the program's handler.
void serve_call(Invocation& call, bool local_content, const AccessAuthority* authority,
                const CommandHandler& program, const AppContext& context, ShellBackend& backend);

// The shell's own operation named by the call; not-found when it is not one the shell serves.
void serve_shell_operation(Invocation& call, const AppContext& context, ShellBackend& backend);

// The full names of the operations that serve_shell_operation serves.
std::vector<std::string_view> served_operations();

// Event names that pages may use: non-empty, letters, digits and "-/:_".
bool is_valid_event_name(std::string_view name);

}  // namespace shell
