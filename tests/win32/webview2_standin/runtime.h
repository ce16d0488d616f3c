#pragma once
// The stand-in runtime's state and the message loop it runs on: everything happens on the
// thread that created the environment (the shell's UI thread), as with the real runtime, and
// every handler of the shell is called from that thread's message loop, never from inside a
// call of the shell.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com.h"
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
