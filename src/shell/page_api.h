#pragma once
// The shell's page API script: run in every page of the application before the page's own
// scripts, it defines the page API global object (command calls, event subscription, the
// page's own window). Its message channel is the backend's; the rest is shared.

#include <string>

namespace shell {

enum class PageChannel {
  webkit,    // WebKitGTK's script message handler with reply
  webview2,  // WebView2's web messages
};

// The script for one backend's channel.
std::string page_api_script_for(PageChannel channel);

// The script for this build's backend.
std::string page_api_script();

}  // namespace shell
