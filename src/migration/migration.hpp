// Retiring the older local folder layout: scan, restore a folder, finish.
#pragma once

#include "shell/command_table.hpp"

#include <array>

namespace korvo::migration {

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::async_command("legacy_scan", not_built::command<>),
    shell::async_command("legacy_restore_folder",
                         not_built::command<not_built::Required<shell::arg::Text, "runner">,
                                            not_built::Required<shell::arg::Text, "workingDir">>),
    shell::async_command("legacy_finish", not_built::command<not_built::Required<shell::arg::Text, "dir">,
                                                             not_built::Required<shell::arg::Text, "account">,
                                                             not_built::Optional<shell::arg::Text, "daemonAccount">>),
};

}  // namespace korvo::migration
