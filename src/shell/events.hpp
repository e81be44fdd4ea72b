// The page's event listeners, per webview. The page picks each listener's id, so that an
// event emitted while the page still waits for its listen call finds the listener. A
// listener belongs to the document that registered it: a new document starts with none.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::shell {

class EventHub {
public:
  struct Target {
    std::string webview;
    std::vector<std::uint32_t> listeners;
  };

  void listen(std::string_view webview, std::string_view event, std::uint32_t id);
  void unlisten(std::string_view webview, std::uint32_t id);
  // Forgets every listener of the webview (a new document started).
  void clear(std::string_view webview);
  // The listeners of `event`, by webview; `only` limits them to one webview.
  std::vector<Target> targets(std::string_view event, std::string_view only = {}) const;

private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::uint32_t>, std::string> listeners_;  // (webview, id) -> event
};

// Whether a text may name an event: not empty, only letters, digits, "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace korvo::shell
