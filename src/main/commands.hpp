// The application shell's own page commands: zoom, about data, the pending update, the
// page's web data and the system browser.
#pragma once

#include "shell/command_table.hpp"

#include <array>
#include <string>

namespace korvo::main {

// The licence that the about record names (the build's KORVO_LICENSE_NAME).
struct AboutLicense {
  std::string name;
};

namespace command {
void zoom_in(shell::Invoke& invoke);
void desktop_about(shell::Invoke& invoke);
void desktop_pending_update(shell::Invoke& invoke);
runtime::Task<void> desktop_clear_web_data(shell::Invoke invoke);
runtime::Task<void> open_in_browser(shell::Invoke invoke);
}  // namespace command

inline constexpr std::array commands{
    shell::sync_command("zoom_in", command::zoom_in),
    shell::sync_command("desktop_about", command::desktop_about),
    shell::sync_command("desktop_pending_update", command::desktop_pending_update),
    shell::async_command("desktop_clear_web_data", command::desktop_clear_web_data),
    shell::async_command("open_in_browser", command::open_in_browser),
};

}  // namespace korvo::main
