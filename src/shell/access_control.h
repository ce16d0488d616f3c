#pragma once
// Access control for page calls: which shell operations a page may call, from which content
// and in which window. The program's own commands (names without the "shell:" prefix) need no
// grant when they come from local content.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifests.h"

namespace shell {

// Where the calling page's content comes from: the shell's own compiled-in assets, or any
// other origin.
enum class ExecutionContext { kLocal, kRemote };

// One grant of an operation. A label pattern is matched whole and case-sensitively; "*" in a
// pattern stands for any run of characters (possibly empty).
struct Grant {
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
  ExecutionContext context = ExecutionContext::kLocal;
};

// Keyed by the full operation name ("shell:window|set_title").
using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

class AccessAuthority {
 public:
  // `program_has_access_rules`: whether the program declares rules for its own commands; when
  // off, the program's commands from local content are not checked.
  AccessAuthority(std::vector<ServiceManifest> manifests, GrantTable allowed, GrantTable denied,
                  bool program_has_access_rules);

  // Whether `command`, called from `context` in the window labelled `window_label` (web view
  // `webview_label`), is denied or else allowed by a grant. Denials win.
  bool allows(std::string_view command, ExecutionContext context, std::string_view window_label,
              std::string_view webview_label) const;

  const std::vector<ServiceManifest>& manifests() const { return manifests_; }
  const GrantTable& allowed() const { return allowed_; }
  const GrantTable& denied() const { return denied_; }
  bool program_has_access_rules() const { return program_has_access_rules_; }

 private:
  std::vector<ServiceManifest> manifests_;
  GrantTable allowed_;
  GrantTable denied_;
  bool program_has_access_rules_ = false;
};

// Whole-text match of a label pattern ("*" matches any run of characters).
bool label_matches(std::string_view pattern, std::string_view label);

// What the shell does with one page call.
struct AccessDecision {
  enum class Route {
    kProgramCommand,  // hand it to the program's command handler
    kShellOperation,  // a granted shell operation: the shell serves it (or answers not found)
    kRefused,         // reject with `error`
  };
  Route route = Route::kRefused;
  std::string error;  // set when refused: rejection::not_allowed(command)
};

// The decision for a call named `command` from a page whose content is local (served from the
// compiled-in assets) or not, in the window labelled `window_label`. The web view carries the
// window's label.
AccessDecision decide(const AccessAuthority& authority, std::string_view command,
                      bool local_content, std::string_view window_label);

}  // namespace shell
