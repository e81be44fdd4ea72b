// Per-account settings: approval modes and notices.
#pragma once

#include "shell/command_table.hpp"

#include <array>

namespace korvo::account_settings {

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
using Account = not_built::Required<shell::arg::Text, "account">;
inline constexpr std::array commands{
    shell::async_command("chat_approval_modes_load", not_built::command<Account>),
    shell::async_command("chat_approval_modes_save",
                         not_built::command<Account, not_built::Required<shell::arg::Any, "modes">>),
    shell::async_command("desktop_notices_load", not_built::command<Account>),
    shell::async_command("desktop_notices_record",
                         not_built::command<Account, not_built::Required<shell::arg::Any, "notices">>),
    shell::async_command("desktop_notices_dismiss",
                         not_built::command<Account, not_built::Required<shell::arg::TextList, "keys">>),
};

}  // namespace korvo::account_settings
