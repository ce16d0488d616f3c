#pragma once
// The built application: owns the run loop, the windows and the shell's services. Made by
// Builder::build on the thread that started the process, and run there.

#include <memory>

#include "shell/app_handle.h"
#include "shell/context.h"
#include "shell/run_event.h"

namespace shell {

class App {
 public:
  struct Impl;  // the backend's
  explicit App(std::unique_ptr<Impl> impl);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  const AppContext& context() const;

  template <class T>
  T& state() const {
    return handle().state<T>();
  }

  // Runs the loop until it ends, delivers the exit event and ends the process with the loop's
  // status. A setup hook that fails ends the process with kStartupFailureExitStatus instead,
  // without an exit event.
  [[noreturn]] void run(RunEventCallback on_event);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
