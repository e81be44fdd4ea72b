// The state object of the program's own updates.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace korvo::updates {

struct PendingUpdate {
  std::string version;          // the new version
  std::string current_version;  // the running version
  std::optional<std::string> notes;
};

struct UpdateState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
  // True while an update is being installed.
  std::atomic<bool> installing{false};
};

}  // namespace korvo::updates
