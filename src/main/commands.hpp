// The application shell's own page commands: zoom, about data, the pending update, the
// page's web data and the system browser.
#pragma once

#include "shell/command_table.hpp"

#include <array>

namespace korvo::main {

namespace command {
void zoom_in(shell::Invoke& invoke);
void desktop_pending_update(shell::Invoke& invoke);
runtime::Task<void> desktop_clear_web_data(shell::Invoke invoke);
}  // namespace command

namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::sync_command("zoom_in", command::zoom_in),
    shell::sync_command("desktop_about", not_built::sync_command<>),
    shell::sync_command("desktop_pending_update", command::desktop_pending_update),
    shell::async_command("desktop_clear_web_data", command::desktop_clear_web_data),
    shell::async_command("open_in_browser", not_built::command<not_built::Required<shell::arg::Text, "url">>),
};

}  // namespace korvo::main
