// The program's own page commands by name: every subsystem's table joined into one.
#include "main/dispatch.hpp"

#include "account_settings/account_settings.hpp"
#include "chat/chat.hpp"
#include "chat_history/history.hpp"
#include "daemon/daemon.hpp"
#include "desktop_http/desktop_http.hpp"
#include "handoff/handoff.hpp"
#include "korvo_cli/korvo_cli.hpp"
#include "main/commands.hpp"
#include "migration/migration.hpp"
#include "setup/setup.hpp"
#include "updates/updates.hpp"

namespace korvo::main {
namespace {

constexpr auto table = shell::join_commands(
    main::commands, daemon::commands, desktop_http::commands, handoff::commands, chat::commands, chat_history::commands,
    account_settings::commands, migration::commands, korvo_cli::commands, setup::commands, updates::commands);
static_assert(table.size() == 58, "the program has 58 page commands");
static_assert(shell::names_unique(table), "a page command is listed twice");

}  // namespace

std::span<const shell::CommandArm> command_table() { return table; }

bool dispatch_command(shell::Invoke& invoke) { return shell::run_command(table, invoke); }

}  // namespace korvo::main
