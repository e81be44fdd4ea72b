// The page's daemon commands: each one request, one accepted kind of answer, one JSON
// value for the page or one error text.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvo::daemon {
namespace {

namespace codec = ipc::codec;
using ipc::Method;
using ipc::Request;
using ipc::ResponseKind;

// The payload type a response carries for kind K, handed back by value from ask.
template <ResponseKind K>
using Data = ipc::Response::data_type<K>;

// Calls the daemon and takes the data of the one kind of answer the command accepts.
template <ResponseKind K>
runtime::Task<std::expected<Data<K>, std::string>> ask(Request request, std::chrono::nanoseconds duration) {
  auto calling = call(std::move(request), duration);
  auto answer = co_await std::move(calling);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  // get<K> gives null when the daemon answered with another kind; that becomes the
  // unexpected_answer text, so callers see one error type for both call failures and wrong kinds.
  auto* data = answer->template get<K>();
  if (data == nullptr) {
    co_return std::unexpected(unexpected_answer(*answer));
  }
  co_return std::move(*data);
}

// An acknowledged request answers the page null.
runtime::Task<PageResult> acknowledged(Request request, std::chrono::nanoseconds duration) {
  auto asking = ask<ResponseKind::ack>(std::move(request), duration);
  auto ack = co_await std::move(asking);
  if (!ack) {
    co_return std::unexpected(ack.error());
  }
  // The ack's data is dropped; the page only learns of success, as the JSON literal null.
  co_return shell::RawJson{"null"};
}

template <class C>
PageResult page_json(const typename C::type& value) {
  auto json = ipc::encode<C>(value);
  if (!json) {
    // An encoding failure reaches the page as "JSON error: " plus the codec's message instead of a
    // partial body.
    return std::unexpected("JSON error: " + json.error().message);
  }
  return shell::RawJson{*std::move(json)};
}

template <class T>
PageResult page_result(std::expected<T, std::string> data) {
  // An earlier error passes through unchanged, and a conversion error from to_page_result is
  // returned as it is.
  if (!data) {
    return std::unexpected(data.error());
  }
  auto json = ipc::to_page_result(*data);
  if (!json) {
    return std::unexpected(json.error());
  }
  return shell::RawJson{*std::move(json)};
}

// Empty or white-space-only texts count as none; others go as the page sent them.
std::optional<std::filesystem::path> unless_blank(std::optional<std::string> text) {
  // For example, "" and "   " both give none, while " /tmp " is kept with its spaces, because the
  // trimmed text is only tested, never sent.
  if (!text || base::trim_unicode_space(*text).empty()) {
    return std::nullopt;
  }
  return std::filesystem::path(*std::move(text));
}

// Statuses daemon_active_runs counts as active; a run whose status equals none of these seven
// strings exactly is not counted.
constexpr std::array<std::string_view, 7> active_statuses{
    "running",
    "assigned",
    "awaiting_reauth",
    "cancel_requested",
    "awaiting_approval",
    "waiting_for_worktree",
    "paused_awaiting_input",
};

}  // namespace

runtime::Task<PageResult> daemon_hello() {
  auto path = socket_path();
  if (!path) {
    co_return std::unexpected(path.error());
  }
  auto probing = hello(*std::move(path));
  HelloProbe probe = co_await std::move(probing);
  // Each failed probe kind maps to one page error; only hello goes on to the version check.
  switch (probe.kind) {
  case HelloProbe::Kind::not_running: co_return std::unexpected("Korvo is not running on this computer");
  case HelloProbe::Kind::failed: co_return std::unexpected("the daemon is too old");
  case HelloProbe::Kind::not_answering: co_return std::unexpected(std::move(probe.text));
  case HelloProbe::Kind::hello: break;
  }
  // A hello probe always carries the daemon's answer; one without reads as a failed hello.
  if (!probe.info) {
    co_return std::unexpected("the daemon is too old");
  }
  const ipc::HelloInfo& info = *probe.info;
  // Only IPC versions 6 and 7 are accepted: 5 reads as too old and 8 as too new.
  if (info.ipc_version < 6) {
    co_return std::unexpected("the daemon is too old");
  }
  if (info.ipc_version > 7) {
    co_return std::unexpected("the daemon is too new");
  }
  co_return page_json<codec::Record<ipc::HelloInfo>>(info);
}

runtime::Task<PageResult> daemon_status() {
  auto asking = ask<ResponseKind::status>(Request::make<Method::status_get>(), call_deadline);
  auto status = co_await std::move(asking);
  if (!status) {
    co_return std::unexpected(status.error());
  }
  co_return page_json<codec::Record<ipc::StatusSnapshot>>(*status);
}

runtime::Task<PageResult> daemon_active_runs() {
  // The count covers only the runs the daemon returns for a limit of 200 and no runner filter.
  auto asking =
      ask<ResponseKind::runs>(Request::make<Method::runs_list>({.limit = 200, .runner = std::nullopt}), call_deadline);
  auto runs = co_await std::move(asking);
  if (!runs) {
    co_return std::unexpected(runs.error());
  }
  // For example, runs with statuses running, done and paused_awaiting_input give 2.
  auto active = std::count_if(runs->begin(), runs->end(), [](const ipc::RunSummary& run) {
    return std::find(active_statuses.begin(), active_statuses.end(), run.status) != active_statuses.end();
  });
  // The count goes to the page as a bare JSON number.
  co_return shell::RawJson{std::to_string(active)};
}

runtime::Task<PageResult> daemon_engine_status() {
  auto asking = ask<ResponseKind::engine_status>(Request::make<Method::engine_status>(), call_deadline);
  auto answer = co_await std::move(asking);
  co_return page_result(std::move(answer));
}

runtime::Task<PageResult> daemon_engine_set_paused(bool paused) {
  auto asking =
      ask<ResponseKind::engine_status>(Request::make<Method::engine_set_paused>({.paused = paused}), call_deadline);
  auto answer = co_await std::move(asking);
  co_return page_result(std::move(answer));
}

runtime::Task<PageResult> daemon_engine_settings_get() {
  // Settings come from engine_settings rather than ask, and page_result converts them or passes
  // its error on.
  auto reading = engine_settings();
  auto settings = co_await std::move(reading);
  co_return page_result(std::move(settings));
}

runtime::Task<PageResult> daemon_engine_settings_set(std::optional<std::string> task_root) {
  auto asking = ask<ResponseKind::engine_settings>(
      Request::make<Method::engine_settings_set>({.task_root = unless_blank(std::move(task_root))}), call_deadline);
  auto answer = co_await std::move(asking);
  co_return page_result(std::move(answer));
}

runtime::Task<PageResult> daemon_engine_runner_add(std::string workspace, std::string project,
                                                   std::optional<std::string> working_dir) {
  ipc::EngineRunnerAddParams params{.workspace = std::move(workspace),
                                    .project = std::move(project),
                                    .working_dir = unless_blank(std::move(working_dir))};
  // Runner changes wait up to runner_change_deadline, not call_deadline; a blank workingDir is
  // sent as none.
  auto asking = ask<ResponseKind::engine_runner_added>(Request::make<Method::engine_runner_add>(std::move(params)),
                                                       runner_change_deadline);
  auto added = co_await std::move(asking);
  if (!added) {
    co_return std::unexpected(added.error());
  }
  co_return page_json<codec::Record<ipc::EngineRunnerInfo>>(*added);
}

runtime::Task<PageResult> daemon_engine_runner_remove(std::string runner) {
  auto removing =
      acknowledged(Request::make<Method::engine_runner_remove>({.runner = std::move(runner)}), runner_change_deadline);
  auto result = co_await std::move(removing);
  co_return result;
}

runtime::Task<PageResult> daemon_credentials_reload() {
  auto reloading = acknowledged(Request::make<Method::credentials_reload>(), call_deadline);
  auto result = co_await std::move(reloading);
  co_return result;
}

runtime::Task<PageResult> daemon_reconnect() {
  // Reconnect is asked with no runner named.
  auto reconnecting = acknowledged(Request::make<Method::reconnect>({.runner = std::nullopt}), call_deadline);
  auto result = co_await std::move(reconnecting);
  co_return result;
}

runtime::Task<PageResult> daemon_runners() {
  auto reading = configured_runners();
  auto runners = co_await std::move(reading);
  if (!runners) {
    co_return std::unexpected(runners.error());
  }
  // The configured runners go to the page as a JSON list of records.
  co_return page_json<codec::List<codec::Record<ConfiguredRunner>>>(*runners);
}

}  // namespace korvo::daemon
