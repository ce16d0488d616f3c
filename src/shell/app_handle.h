#pragma once
// The application handle: cheap to copy, usable from any thread. Emits events to the pages and
// looks up managed state by type.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/result.h"
#include "shell/event_sink.h"
#include "shell/state_store.h"

namespace shell {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventSink> sink, std::shared_ptr<StateStore> store)
      : sink_(std::move(sink)), store_(std::move(store)) {}

  // Event name and JSON payload text to every listening page.
  os::Result<void> emit(std::string_view event, std::string payload_json) const {
    return sink_->emit(event, std::move(payload_json));
  }

  template <class T>
  T* try_state() const {
    return store_->try_get<T>();
  }

  // State that is known to be registered; its absence is a programming error.
  template <class T>
  T& state() const {
    T* value = store_->try_get<T>();
    if (value == nullptr) {
      std::fprintf(stderr, "state of type %s is not managed\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

 private:
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<StateStore> store_;
};

}  // namespace shell
