// State objects registered with the application once, by type, and looked up by type
// by every handler and command that needs them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace korvo::shell {

// Reports an unexpected condition on standard error, naming the thread it happened on.
void report_unexpected(std::string_view message);
// Reports it, then stops the process with exit status 101.
[[noreturn]] void unexpected_stop(std::string_view message);

class StateRegistry {
public:
  // Takes ownership of `value` under its type; false, and `value` is dropped, when the
  // type is registered already. State objects hold locks, so they move in by pointer.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    return entries_.try_emplace(typeid(T), std::shared_ptr<void>(std::move(value))).second;
  }

  template <class T>
  T& get() const {
    auto it = entries_.find(typeid(T));
    if (it == entries_.end()) {
      unexpected_stop(std::string("state object requested before it was registered: ") + typeid(T).name());
    }
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    return entries_.contains(typeid(T));
  }

private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace korvo::shell
