// The settings' page commands: each takes its keys, then the application folders,
// resolved afresh, and does its file work on the blocking pool.
#include "account_settings/account_settings.hpp"

#include "shell/app.hpp"

namespace korvo::account_settings {
namespace {

namespace key = shell::key;
using shell::async;

constexpr std::array table{
    async<"chat_approval_modes_load", approval_modes, key::text<"account">>(),
    async<"chat_approval_modes_save", save_approval_modes, key::text<"account">,
          key::required<"modes", ipc::codec::Map<shell::arg::Text>>>(),
    async<"desktop_notices_load", load_notices, key::text<"account">>(),
    async<"desktop_notices_record", record_notices, key::text<"account">, key::record<"notices", Notices>>(),
    async<"desktop_notices_dismiss", dismiss_notices, key::text<"account">, key::texts<"keys">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::account_settings
