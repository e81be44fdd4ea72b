/*
 * Keeps, under one mutex, a map from each (webview, listener id) pair to the event name it listens
 * for. listen, unlisten and clear change the map, and targets reads it, grouping the listeners of
 * one event by webview.
 */
#include "shell/events.hpp"

namespace korvo::shell {

void EventHub::listen(std::string_view webview, std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Listening again with the same webview and id replaces that listener's event rather than adding
  // a second one.
  listeners_[{std::string(webview), id}] = std::string(event);
}

void EventHub::unlisten(std::string_view webview, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase({std::string(webview), id});
}

void EventHub::clear(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first.first == webview; });
}

std::vector<EventHub::Target> EventHub::targets(std::string_view event, std::string_view only) const {
  std::vector<Target> out;
  std::lock_guard lock(mutex_);
  for (const auto& [key, name] : listeners_) {
    const auto& [webview, id] = key;
    if (name != event || (!only.empty() && webview != only)) {
      continue;
    }
    // The map is ordered by webview, so one webview's listeners are neighbours.
    if (out.empty() || out.back().webview != webview) {
      out.push_back({webview, {}});
    }
    out.back().listeners.push_back(id);
  }
  return out;
}

// Checks the bytes one at a time against ASCII ranges, so any other byte, including each byte of a
// multibyte UTF-8 character, makes the name invalid.
bool valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace korvo::shell
