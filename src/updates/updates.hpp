// The program's own updates: the state object, the announcement the page is told about,
// and the install command.
#pragma once

#include "shell/command_table.hpp"

#include <array>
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

// What the page is told about a pending update: {"version","currentVersion","notes",
// "installing"}, "notes" left out when there are none or only white space.
struct UpdateAvailablePayload {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  bool installing = false;

  std::string serialize() const;
};

// The payload of the pending update, or none.
std::optional<UpdateAvailablePayload> pending_payload(UpdateState& state);

// The page commands as the dispatcher runs them.
inline constexpr std::array commands{
    shell::async_command("desktop_install_update", shell::not_built::command<>),
};

}  // namespace korvo::updates
