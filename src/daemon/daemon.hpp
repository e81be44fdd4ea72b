// The local daemon as the program sees it: where its socket is, calls with deadlines and
// the texts the user sees for their failures, the hello probe, the runners of its
// configuration, and the page commands that read and control it.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/records.hpp"
#include "korvo/ipc/request.hpp"
#include "korvo/ipc/response.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvo::daemon {

// The runtime folder of the standard folders joined with "korvo.sock", computed anew on
// every call; or "unable to resolve the standard Korvo directories".
std::expected<std::filesystem::path, std::string> socket_path();

// ---------------------------------------------------------------------------------------
// Runners of the daemon's configuration and of the older local layout.

struct ConfiguredRunner {
  std::string name;
  ipc::Uuid runner_id;
  std::optional<std::string> workspace_slug;
  std::optional<std::string> project_slug;
  std::filesystem::path working_dir;
  std::string agent;
  bool operator==(const ConfiguredRunner&) const = default;
};

// Takes runners off the front of `rest` (the elements of the configuration's "runner"
// array), skipping every element that is not a usable runner; none when `rest` is used up.
std::optional<ConfiguredRunner> next_configured_runner(std::span<const ipc::Value>& rest);

// One runner of a legacy folder's configuration file; read by `next_legacy_runner`
// (legacy_runner.hpp).
struct LegacyEngineRunner {
  std::string name;
  std::optional<ipc::Uuid> runner_id;
  std::string project;
  std::filesystem::path working_dir;
  bool operator==(const LegacyEngineRunner&) const = default;
};

// ---------------------------------------------------------------------------------------
// Folders.

// Paths compared as their components: repeated and trailing separators and "." pieces
// (but a leading one) do not count; ".." is a piece like any other; nothing is resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` is `root` or lies below it, by components.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

// A candidate working folder is taken when it is one of `folders`, or when it is a folder
// that can be opened and holds an entry (one that cannot be read counts). A folder that
// cannot be opened, and an empty one, is free.
bool folder_in_use(std::span<const std::filesystem::path> folders, const std::filesystem::path& candidate);

// Whether the program may replace the installed command-line tool in place, and when not,
// the hint the user sees.
struct CliUpdateRule {
  bool updatable = false;
  std::optional<std::string> update_hint;
  bool operator==(const CliUpdateRule&) const = default;
};

// Reads the file system; run it on the blocking pool.
CliUpdateRule cli_update_hint(const std::optional<std::filesystem::path>& tool);

// ---------------------------------------------------------------------------------------
// Calls with deadlines.

// How long a request may take once the connection is made.
inline constexpr std::chrono::seconds hello_deadline{5};
inline constexpr std::chrono::seconds runner_change_deadline{90};  // engine_runner_add and _remove
inline constexpr std::chrono::seconds call_deadline{20};           // every other request

// Why a call gave no answer.
struct DaemonFailure {
  enum class Kind : std::uint8_t {
    not_running,    // the socket is missing or nobody listens on it
    not_answering,  // any other connect failure, or the deadline passed
    failed,         // the exchange failed, or the daemon answered "error"
  };
  Kind kind{};
  std::string text;
  bool operator==(const DaemonFailure&) const = default;
};

// Connects (with no time limit), then exchanges the request for one answer within
// `duration`. An "error" answer is a failure with the daemon's message alone. The
// connection is closed before the result is given.
runtime::Task<std::expected<ipc::Response, DaemonFailure>> request_with_deadline(std::filesystem::path socket,
                                                                                 ipc::Request request,
                                                                                 std::chrono::nanoseconds duration);

// `request_with_deadline` on the socket path, with the texts the user sees:
// "Korvo is not running on this computer ({})", "Korvo on this computer is not answering
// ({})", or the failure's own text.
runtime::Task<std::expected<ipc::Response, std::string>> call(ipc::Request request, std::chrono::nanoseconds duration);

// "unexpected answer from the Korvo daemon: {}", with the answer's text form.
std::string unexpected_answer(const ipc::Response& response);

// What the hello probe found.
struct HelloProbe {
  enum class Kind : std::uint8_t { not_running, failed, not_answering, hello };
  Kind kind{};
  std::string text;                    // failed, not_answering
  std::optional<ipc::HelloInfo> info;  // hello
};

// Sends "hello" with its 5-second deadline. It does not look at the versions.
runtime::Task<HelloProbe> hello(std::filesystem::path socket);

// The page's identity, as the page sends it.
struct AppIdentity {
  std::string user_id;
  std::string cloud_url;
  std::optional<std::string> email;
  bool operator==(const AppIdentity&) const = default;
};

// Whether the daemon's account is the page's: the user ids when the daemon gives one,
// else the e-mails (trimmed, ASCII letters without regard to case). Clouds are not compared.
bool accounts_match(const AppIdentity& page, const ipc::HelloAccount& daemon);

// ---------------------------------------------------------------------------------------
// Configuration calls (20 seconds each).

// The runners of the daemon's configuration, in its order; a configuration without a
// "runner" array has none.
runtime::Task<std::expected<std::vector<ConfiguredRunner>, std::string>> configured_runners();
// Points a runner at another working folder ("runner_reconfigure"); the daemon says "ack".
runtime::Task<std::expected<void, std::string>> set_runner_working_dir(std::string runner,
                                                                       std::optional<std::filesystem::path> folder);
runtime::Task<std::expected<ipc::EngineSettings, std::string>> engine_settings();

// ---------------------------------------------------------------------------------------
// The page commands: a JSON text for the page, or the error text its call rejects with.

using PageResult = std::expected<shell::RawJson, std::string>;

runtime::Task<PageResult> daemon_hello();
runtime::Task<PageResult> daemon_status();
runtime::Task<PageResult> daemon_active_runs();
runtime::Task<PageResult> daemon_engine_status();
runtime::Task<PageResult> daemon_engine_set_paused(bool paused);
runtime::Task<PageResult> daemon_engine_settings_get();
// A blank task root (empty or white space only) counts as none.
runtime::Task<PageResult> daemon_engine_settings_set(std::optional<std::string> task_root);
// A blank working folder counts as none.
runtime::Task<PageResult> daemon_engine_runner_add(std::string workspace, std::string project,
                                                   std::optional<std::string> working_dir);
runtime::Task<PageResult> daemon_engine_runner_remove(std::string runner);
runtime::Task<PageResult> daemon_credentials_reload();
runtime::Task<PageResult> daemon_reconnect();
runtime::Task<PageResult> daemon_runners();
// Moves the runner's working folder under the engine's task root; answers the folder.
runtime::Task<PageResult> daemon_engine_runner_rebind(std::string runner);
// Tells how daemon, tool and account stand against the page's identity. The tool is
// looked at on `rt`'s blocking pool.
runtime::Task<PageResult> daemon_discover(runtime::Runtime& rt, AppIdentity identity);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

#if KORVO_TEST_HOOKS
// Multiplies every deadline, so that tests of the 20 and 90 second deadlines stay fast.
void scale_deadlines_for_tests(double factor);
#endif

}  // namespace korvo::daemon

namespace korvo::ipc {

// The page's identity under its camelCase keys.
template <>
struct RecordTraits<daemon::AppIdentity> {
  using R = daemon::AppIdentity;
  static constexpr std::string_view name = "struct AppIdentity";
  static constexpr std::tuple fields{
      field<&R::user_id, codec::Text>("userId"),
      field<&R::cloud_url, codec::Text>("cloudUrl"),
      field<&R::email, codec::Text, Rule::optional>("email"),
  };
};

// The page writes a configured runner with every key, absent slugs as null.
template <>
struct RecordTraits<daemon::ConfiguredRunner> {
  using R = daemon::ConfiguredRunner;
  static constexpr std::string_view name = "struct ConfiguredRunner";
  static constexpr std::tuple fields{
      field<&R::name, codec::Text>("name"),
      field<&R::runner_id, codec::Uuid>("runner_id"),
      field<&R::workspace_slug, codec::Text, Rule::nullable>("workspace_slug"),
      field<&R::project_slug, codec::Text, Rule::nullable>("project_slug"),
      field<&R::working_dir, codec::Path>("working_dir"),
      field<&R::agent, codec::Text>("agent"),
  };
};

template <>
struct RecordTraits<daemon::LegacyEngineRunner> {
  using R = daemon::LegacyEngineRunner;
  static constexpr std::string_view name = "struct LegacyEngineRunner";
  static constexpr std::tuple fields{
      field<&R::name, codec::Text>("name"),
      field<&R::runner_id, codec::Uuid, Rule::nullable>("runner_id"),
      field<&R::project, codec::Text>("project"),
      field<&R::working_dir, codec::Path>("working_dir"),
  };
};

}  // namespace korvo::ipc
