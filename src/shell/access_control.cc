/*
 * Decides whether a page call goes to the program, is served by the shell, or is refused. decide
 * lets the program's own commands from local content through unchecked unless the program declares
 * access rules; every other call goes to AccessAuthority::allows, which checks the denied table
 * before the allowed one. Tables are looked up by exact command name, and a grant applies when its
 * context matches and any window or web view label pattern matches by label_matches.
 */
#include "shell/access_control.h"

#include <utility>

#include "shell/rejections.h"

namespace shell {
namespace {

bool grant_applies(const Grant& grant, ExecutionContext context, std::string_view window_label,
                   std::string_view webview_label) {
  // A kLocal grant never covers a remote call, nor a kRemote grant a local one.
  if (grant.context != context) return false;
  for (const std::string& pattern : grant.window_labels) {
    if (label_matches(pattern, window_label)) return true;
  }
  // Either label list is enough: a window-label match or a web view match.
  for (const std::string& pattern : grant.webview_labels) {
    if (label_matches(pattern, webview_label)) return true;
  }
  return false;
}

bool any_applies(const GrantTable& table, std::string_view command, ExecutionContext context,
                 std::string_view window_label, std::string_view webview_label) {
  auto it = table.find(command);
  if (it == table.end()) return false;
  for (const Grant& grant : it->second) {
    if (grant_applies(grant, context, window_label, webview_label)) return true;
  }
  return false;
}

}  // namespace

// Example: pattern "a*c", label "abbc": '*' is taken at p=1 (resume=1), 'c' fails against 'b'
// twice, moving resume to 2 then 3, then 'c' matches and both ends are reached, giving true.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  size_t p = 0, l = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Backtrack: the last '*' swallows one more label character and matching restarts after it.
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessAuthority::AccessAuthority(std::vector<ServiceManifest> manifests, GrantTable allowed,
                                 GrantTable denied, bool program_has_access_rules)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      program_has_access_rules_(program_has_access_rules) {}

bool AccessAuthority::allows(std::string_view command, ExecutionContext context,
                             std::string_view window_label, std::string_view webview_label) const {
  // A denial wins even when an allowing grant also applies.
  if (any_applies(denied_, command, context, window_label, webview_label)) return false;
  return any_applies(allowed_, command, context, window_label, webview_label);
}

AccessDecision decide(const AccessAuthority& authority, std::string_view command,
                      bool local_content, std::string_view window_label) {
  using Route = AccessDecision::Route;
  const bool shell_operation = is_shell_operation(command);
  // Shell operations are always checked, even from local content.
  if (!shell_operation && local_content && !authority.program_has_access_rules()) {
    return {Route::kProgramCommand, {}};
  }
  const ExecutionContext context =
      local_content ? ExecutionContext::kLocal : ExecutionContext::kRemote;
  // The window label is passed for both, since the web view carries the window's label.
  if (authority.allows(command, context, window_label, window_label)) {
    return {shell_operation ? Route::kShellOperation : Route::kProgramCommand, {}};
  }
  return {Route::kRefused, rejection::not_allowed(command)};
}

}  // namespace shell
