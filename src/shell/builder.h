#pragma once
// The application builder: state, the program's command handler and the setup hook, then the
// build from the compiled-in application context.

#include <functional>
#include <memory>
#include <utility>

#include "base/result.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/invocation.h"
#include "shell/state_store.h"

namespace shell {

struct AppCore;  // shell/app_core.h

// Runs once on the main thread when the run loop is ready; an error ends the program.
using SetupHook = std::function<os::Result<void>(App&)>;

class Builder {
 public:
  Builder() : store_(std::make_shared<StateStore>()) {}

  // Registers state found by its type; a second registration of one type ends the program.
  template <class T>
  Builder& manage(std::unique_ptr<T> value) {
    store_->manage(std::move(value));
    return *this;
  }

  // Replaces the default handler, which handles nothing.
  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  // Sets the application up on the calling thread, which must be the one that started the
  // process: the toolkit, the run loop, the shell's services. Fails when the toolkit cannot
  // start (no display) or the loop belongs to another thread.
  os::Result<App> build(AppContext context) &&;

 private:
  // Moves the state, the handler, the hook and the context into the backend's application.
  void hand_over(AppCore& core, AppContext context);

  std::shared_ptr<StateStore> store_;
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace shell
