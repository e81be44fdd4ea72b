// The approval mode chosen for each runner, kept per account.
#include "account_settings/account_settings.hpp"

namespace korvo::account_settings {

std::expected<shell::RawJson, std::string> approval_modes(const base::AppPaths& paths, std::string_view account) {
  auto settings = load(paths.managed, account);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  // Entries that break a rule stay in the file; the page only sees the valid ones.
  ApprovalModes valid;
  for (const auto& [runner, mode] : settings->chat_approval_modes) {
    if (valid_runner_id(runner) && valid_approval_mode(mode)) {
      valid.emplace(runner, mode);
    }
  }
  return shell::RawJson{ipc::encode<ipc::codec::Map<ipc::codec::Text>>(valid).value_or("{}")};
}

std::expected<void, std::string> save_approval_modes(const base::AppPaths& paths, std::string_view account,
                                                     const ApprovalModes& modes) {
  auto merged = update(paths.managed, account, [&](AccountSettings& settings) -> std::expected<void, std::string> {
    // The first bad entry in runner id order decides the message; nothing is kept of a
    // refused call, since the record is only in memory until the store.
    for (const auto& [runner, mode] : modes) {
      if (!valid_runner_id(runner)) {
        return std::unexpected("invalid runner id " + runner);
      }
      if (!valid_approval_mode(mode)) {
        return std::unexpected("unknown approval mode " + mode);
      }
      settings.chat_approval_modes.insert_or_assign(runner, mode);
    }
    if (settings.chat_approval_modes.size() > max_runner_modes) {
      return std::unexpected("too many runners");
    }
    return {};
  });
  if (!merged) {
    return std::unexpected(merged.error());
  }
  return {};
}

}  // namespace korvo::account_settings
