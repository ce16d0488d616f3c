#pragma once
// Reading a page call's message as the engine hands it over: an object {cmd, args, key} (args:
// JSON text) or {cmd, bytes, key} (bytes: one character per byte), each field read whole.

#include <jsc/jsc.h>

#include <optional>

#include "shell/page_call.h"

namespace shell::gtk {

struct PageMessage {
  ReceivedCall call;
  // The page key that came with the call; nothing when it was absent or not a string.
  std::optional<PageText> key;
};

PageMessage read_page_message(JSCValue* message);

}  // namespace shell::gtk
