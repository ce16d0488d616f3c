#include "shell/page_api.h"

#include "shell/page_api_files.h"

namespace shell {

// The script runs at document start in the main frame, before the page's own scripts. The
// label of the page's window comes from a one-line script that the shell runs just before this
// one. The backend's channel script and the shared part are plain JavaScript files (in
// page_api/), each a function declaration; here they are put in one strict function scope.
std::string page_api_script_for(PageChannel channel) {
  std::string script = "(function () {\n'use strict';\n";
  script += channel == PageChannel::webview2 ? page_api_files::kWebView2Channel
                                             : page_api_files::kWebKitChannel;
  script += page_api_files::kShared;
  script += "installPageApi(openChannel);\n})();\n";
  return script;
}

std::string page_api_script() {
#ifdef _WIN32
  return page_api_script_for(PageChannel::webview2);
#else
  return page_api_script_for(PageChannel::webkit);
#endif
}

}  // namespace shell
