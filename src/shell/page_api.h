#pragma once
// The shell's page API script: run in every page of the application before the page's own
// scripts, it defines the page API global object (command calls, event subscription, the
// page's own window).

#include <string>

namespace shell {

std::string page_api_script();

}  // namespace shell
