// The three calls that read or change the daemon's configuration for other commands.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"

namespace korvo::daemon {

// Reads the whole configuration under the 20-second call deadline; a call failure passes its text
// through, and an answer of any kind but config becomes the unexpected-answer text.
runtime::Task<std::expected<std::vector<ConfiguredRunner>, std::string>> configured_runners() {
  auto calling = call(ipc::Request::make<ipc::Method::config_get>(), call_deadline);
  auto answer = co_await std::move(calling);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  const ipc::JsonText* config = answer->get<ipc::ResponseKind::config>();
  if (config == nullptr) {
    co_return std::unexpected(unexpected_answer(*answer));
  }
  // Whatever the configuration holds, it never fails the call: no "runner" array, no runners.
  std::vector<ConfiguredRunner> runners;
  auto list = config->view().find("runner");
  if (list && list->is_array()) {
    // entries owns the array that rest views, so it has to live until the loop ends.
    ipc::Value entries = list->to_value();
    std::span<const ipc::Value> rest(entries.as_array());
    // Each call moves rest past the entries it looked at and skips unusable ones: of three entries
    // whose middle one lacks a working folder, two runners come back, in their order.
    while (auto runner = next_configured_runner(rest)) {
      runners.push_back(*std::move(runner));
    }
  }
  co_return runners;
}

runtime::Task<std::expected<void, std::string>> set_runner_working_dir(std::string runner,
                                                                       std::optional<std::filesystem::path> folder) {
  ipc::RunnerReconfigureParams params{.runner = std::move(runner), .changes = {.working_dir = std::move(folder)}};
  auto calling = call(ipc::Request::make<ipc::Method::runner_reconfigure>(std::move(params)), call_deadline);
  auto answer = co_await std::move(calling);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  // Every kind other than ack is refused, even a well-formed one; error answers were already
  // turned into failures by call.
  if (answer->kind() != ipc::ResponseKind::ack) {
    co_return std::unexpected(unexpected_answer(*answer));
  }
  co_return std::expected<void, std::string>();
}

runtime::Task<std::expected<ipc::EngineSettings, std::string>> engine_settings() {
  auto calling = call(ipc::Request::make<ipc::Method::engine_settings_get>(), call_deadline);
  auto answer = co_await std::move(calling);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  auto* settings = answer->get<ipc::ResponseKind::engine_settings>();
  if (settings == nullptr) {
    co_return std::unexpected(unexpected_answer(*answer));
  }
  co_return std::move(*settings);
}

}  // namespace korvo::daemon
