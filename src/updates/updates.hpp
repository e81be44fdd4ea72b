// The program's own updates: the state object, the check and its announcement to the
// page, the start-up prompt, the daily re-check, the install command, and the updater's
// page commands.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"
#include "shell/invoke.hpp"

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::shell {
class App;
}

namespace korvo::http {
class Client;
}

namespace korvo::updates {

// An update the server offered, as the updater found it.
struct PendingUpdate {
  std::string version;          // the new version
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> date;  // "pub_date" of the manifest
  std::string manifest;             // the server's JSON answer as received
};

// The HTTP client that the update checks of the program share, made when the first one
// needs it: every check goes over one network thread and may reuse the connection of the
// check before.
class SharedClient {
public:
  std::expected<std::shared_ptr<http::Client>, std::string> get();

private:
  std::mutex mutex_;
  std::shared_ptr<http::Client> client_;
};

struct UpdateState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
  // True while an update is being installed.
  std::atomic<bool> installing{false};
  SharedClient client;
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

// What a check came to. A found update is one the install type's manifest entry allows.
struct CheckOutcome {
  enum class Kind { found, none, failed };
  Kind kind = Kind::none;
  std::optional<PendingUpdate> update;  // set exactly when `kind` is found
};

// Asks the updater built from the application's settings; failures are written to
// standard error.
runtime::Task<CheckOutcome> check_for_update(shell::App& app);

// Sends "updater://available" with the pending update's payload; nothing when none.
void announce(shell::App& app);

// The start-up check with its dialog, and the check once a day; both run for the life of
// the process as detached tasks.
runtime::Task<void> startup_check(shell::App& app);
runtime::Task<void> daily_recheck(shell::App& app);

// The updater plugin's page commands ("check", "download_and_install").
std::span<const shell::CommandArm> plugin_commands();

// `desktop_install_update`: installs the pending update and starts the new program in
// this one's place; answers only when that failed.
runtime::Task<std::expected<void, std::string>> desktop_install_update(shell::App& app);

// The page commands as the dispatcher runs them, one row each (page_commands.cpp).
std::span<const shell::CommandArm> commands();

}  // namespace korvo::updates
