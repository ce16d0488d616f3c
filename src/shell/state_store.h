#pragma once
// Shared state looked up by its type. Registered before the run loop starts; looked up from
// any thread afterwards.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateStore {
 public:
  // Registers the value; the store owns it until it is destroyed. A second registration of one
  // type is a programming error and ends the program.
  template <class T>
  void manage(std::unique_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] =
        values_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    if (!inserted) {
      std::fprintf(stderr, "state of type %s is already managed\n", typeid(T).name());
      std::abort();
    }
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
