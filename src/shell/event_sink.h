#pragma once
// Where the application's events go: every page that listens. The GTK backend delivers them on
// the main loop; tests record them.

#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event (name and JSON payload text) to every listening page. Callable from any
  // thread; the events of one thread arrive in the order that thread emitted them. May wait
  // while too much is still undelivered.
  virtual os::Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace shell
