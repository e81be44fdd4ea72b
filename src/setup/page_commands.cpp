// The set-up's page commands: all but the service's run one blocking body and answer what
// it gave.
#include "setup/setup.hpp"

#include "korvo_cli/korvo_cli.hpp"
#include "shell/app.hpp"

namespace korvo::setup {
namespace {

namespace key = shell::key;
using shell::async;
using Done = std::expected<void, std::string>;

// Runs `body` on the blocking pool: what it gave, or `task_failure` with what its task
// threw.
template <class Body>
runtime::Task<Done> on_blocking_pool(shell::App& app, Body body) {
  auto running = runtime::run_blocking(app.runtime(), std::move(body));
  auto result = co_await std::move(running);
  co_return runtime::task_result(std::move(result), task_failure);
}

runtime::Task<Done> daemon_ensure_engine(shell::App& app) {
  return on_blocking_pool(app, [&app] { return ensure_engine(app); });
}

runtime::Task<Done> daemon_update_cli(shell::App& app) {
  auto bundled = korvo_cli::bundled_cli_path(app);
  return on_blocking_pool(app, [&app, bundled] { return update_cli(app, bundled); });
}

runtime::Task<Done> korvo_cli_logout(shell::App& app, std::optional<bool> local_only) {
  return on_blocking_pool(app, [&app, local = local_only.value_or(false)] { return cli_logout(app, local); });
}

runtime::Task<Done> korvo_cli_engine_login(shell::App& app, std::string device_code) {
  return on_blocking_pool(app, [&app, code = std::move(device_code)] { return engine_login(app, code); });
}

constexpr std::array table{
    async<"daemon_install_service", daemon_install_service>(),
    async<"daemon_ensure_engine", daemon_ensure_engine>(),
    async<"daemon_update_cli", daemon_update_cli>(),
    async<"korvo_cli_logout", korvo_cli_logout, key::optional_yes_no<"localOnly">>(),
    async<"korvo_cli_engine_login", korvo_cli_engine_login, key::text<"deviceCode">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::setup
