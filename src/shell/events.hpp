// The page's event listeners, per webview. A listener belongs to the document that
// registered it: a new document in the webview starts with none.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::shell {

class EventHub {
public:
  struct Target {
    std::string webview;
    std::vector<std::uint32_t> listeners;
  };

  // Registers a listener of `event` for the webview's current document; gives its id.
  std::uint32_t listen(std::string_view webview, std::string_view event);
  void unlisten(std::string_view webview, std::uint32_t id);
  // Forgets every listener of the webview (a new document started).
  void clear(std::string_view webview);
  // The listeners of `event`, by webview; `only` limits them to one webview.
  std::vector<Target> targets(std::string_view event, std::string_view only = {}) const;

private:
  struct Listener {
    std::string webview;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Listener> listeners_;
};

}  // namespace korvo::shell
