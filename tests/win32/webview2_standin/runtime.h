#pragma once
// The stand-in runtime's state and the message loop it runs on: everything happens on the
// thread that created the environment (the shell's UI thread), as with the real runtime, and
// every handler of the shell is called from that thread's message loop, never from inside a
// call of the shell.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com.h"
#include "relay_link.h"
#include "script.h"

namespace standin {

struct Environment;
struct Controller;
struct WebView;

struct Runtime {
  DWORD ui_thread = 0;
  HWND loop_window = nullptr;  // message-only: runs posted tasks, ticks the player's deadline
  std::mutex tasks_lock;
  std::deque<std::function<void()>> tasks;

  Script script;
  // The real page: the port of the relay to the browser (TAMBLIX_STANDIN_RELAY) when the script
  // plays no page, and the link made with the controller.
  int relay_port = 0;
  std::unique_ptr<RelayLink> relay;
  std::map<std::string, IUnknown*> script_handlers;  // script id -> its completion handler
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  WebView* webview = nullptr;
};

Runtime& runtime();

// Runs `task` later on the UI thread's message loop.
void post(std::function<void()> task);

// True on the UI thread; otherwise logs "wrong-thread" with the method and returns false.
bool on_ui_thread(const char* method);

}  // namespace standin
