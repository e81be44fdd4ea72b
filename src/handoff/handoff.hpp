// Signing the page in: the handoff of the daemon's account and the auth-sync record.
#pragma once

#include "shell/command_table.hpp"

#include <array>

namespace korvo::handoff {

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::async_command("desktop_session_handoff",
                         not_built::command<not_built::Required<shell::arg::Text, "expectedUserId">>),
    shell::async_command("auth_sync_get", not_built::command<>),
    shell::async_command("auth_sync_set", not_built::command<not_built::Required<shell::arg::Any, "record">>),
    shell::async_command("auth_sync_mark_sign_in", not_built::command<>),
};

}  // namespace korvo::handoff
