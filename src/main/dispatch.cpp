// The program's own page commands by name: every subsystem's table joined into one.
#include "main/dispatch.hpp"

#include "account_settings/account_settings.hpp"
#include "chat/chat.hpp"
#include "chat_history/history.hpp"
#include "daemon/daemon.hpp"
#include "desktop_http/desktop_http.hpp"
#include "handoff/handoff.hpp"
#include "korvo_cli/korvo_cli.hpp"
#include "main/page_commands.hpp"
#include "migration/migration.hpp"
#include "setup/setup.hpp"
#include "updates/updates.hpp"

#include <vector>

namespace korvo::main {

// The vector is built only on the first call, by joining each subsystem's commands() in the listed
// order. Later calls return a span over that same static, so the span stays valid for the whole
// run.
std::span<const shell::CommandArm> command_table() {
  static const std::vector<shell::CommandArm> table = [] {
    std::vector<shell::CommandArm> all;
    // Each part is a span over one subsystem's arms. They are copied end to end, so this list
    // fixes the order run_command sees.
    for (auto part : {main::commands(), daemon::commands(), desktop_http::commands(), handoff::commands(),
                      chat::commands(), chat_history::commands(), account_settings::commands(), migration::commands(),
                      korvo_cli::commands(), setup::commands(), updates::commands()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return table;
}

// The result is run_command's over the joined table, so one call reaches every subsystem's
// commands.
bool dispatch_command(shell::Invoke& invoke) { return shell::run_command(command_table(), invoke); }

}  // namespace korvo::main
