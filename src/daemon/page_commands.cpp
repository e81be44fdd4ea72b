// The daemon's page commands: each row names the call that serves the command and the
// keys it takes.
#include "daemon/daemon.hpp"

namespace korvo::daemon {
namespace {

namespace key = shell::key;
using shell::async;

// Each row binds a page command name to its handler and to the keys it reads from the call's
// arguments, listed in the order of the handler's parameters. Rows with no keys take no arguments,
// and daemon_discover takes a whole record.
constexpr std::array table{
    async<"daemon_hello", daemon_hello>(),
    async<"daemon_status", daemon_status>(),
    async<"daemon_runners", daemon_runners>(),
    async<"daemon_discover", daemon_discover, key::record<"appIdentity", AppIdentity>>(),
    async<"daemon_reconnect", daemon_reconnect>(),
    async<"daemon_active_runs", daemon_active_runs>(),
    async<"daemon_engine_status", daemon_engine_status>(),
    async<"daemon_engine_set_paused", daemon_engine_set_paused, key::yes_no<"paused">>(),
    async<"daemon_engine_settings_get", daemon_engine_settings_get>(),
    async<"daemon_engine_settings_set", daemon_engine_settings_set, key::optional_text<"taskRoot">>(),
    async<"daemon_engine_runner_add", daemon_engine_runner_add, key::text<"workspace">, key::text<"project">,
          key::optional_text<"workingDir">>(),
    async<"daemon_engine_runner_remove", daemon_engine_runner_remove, key::text<"runner">>(),
    async<"daemon_engine_runner_rebind", daemon_engine_runner_rebind, key::text<"runner">>(),
    async<"daemon_credentials_reload", daemon_credentials_reload>(),
};

}  // namespace

// The table is a namespace-scope constexpr array, so the span stays valid for the whole program.
std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::daemon
