// Setting up the background service and the agent engine, and updating the command-line
// tool.
#pragma once

#include "shell/command_table.hpp"

#include <array>

namespace korvo::setup {

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::async_command("daemon_install_service", not_built::command<>),
    shell::async_command("daemon_ensure_engine", not_built::command<>),
    shell::async_command("daemon_update_cli", not_built::command<>),
};

}  // namespace korvo::setup
