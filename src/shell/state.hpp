// State objects registered with the application once, by type, and looked up by type
// by every handler and command that needs them.
#pragma once

#include "runtime/feeder.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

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
    std::shared_ptr<T> owned(std::move(value));
    if (!entries_.try_emplace(typeid(T), owned).second) {
      return false;
    }
    if constexpr (std::is_base_of_v<runtime::Feeder, T>) {
      feeders_.push_back(owned);
    }
    return true;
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

  // The state objects whose threads resume tasks; the application has the run-time stop
  // them before its own threads.
  const std::vector<std::weak_ptr<runtime::Feeder>>& feeders() const { return feeders_; }

private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
  std::vector<std::weak_ptr<runtime::Feeder>> feeders_;
};

}  // namespace korvo::shell
