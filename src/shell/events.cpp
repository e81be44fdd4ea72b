#include "shell/events.hpp"

namespace korvo::shell {

std::uint32_t EventHub::listen(std::string_view webview, std::string_view event) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{std::string(webview), std::string(event)});
  return id;
}

void EventHub::unlisten(std::string_view webview, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it != listeners_.end() && it->second.webview == webview) {
    listeners_.erase(it);
  }
}

void EventHub::clear(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.webview == webview; });
}

std::vector<EventHub::Target> EventHub::targets(std::string_view event, std::string_view only) const {
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_webview;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event == event && (only.empty() || l.webview == only)) {
        by_webview[l.webview].push_back(id);
      }
    }
  }
  std::vector<Target> out;
  for (auto& [webview, ids] : by_webview) {
    out.push_back({webview, std::move(ids)});
  }
  return out;
}

}  // namespace korvo::shell
