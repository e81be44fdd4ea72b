// The approval mode chosen for each runner, kept per account.
#include "account_settings/account_settings.hpp"

namespace korvo::account_settings {

runtime::Task<std::expected<shell::RawJson, std::string>> approval_modes(runtime::Runtime& rt, base::AppPaths paths,
                                                                         std::string account) {
  auto loading = load(rt, std::move(paths.managed), std::move(account));
  auto settings = co_await std::move(loading);
  if (!settings) {
    co_return std::unexpected(settings.error());
  }
  // Entries that break a rule stay in the file; the page only sees the valid ones.
  ApprovalModes valid;
  for (const auto& [runner, mode] : settings->chat_approval_modes) {
    if (valid_runner_id(runner) && valid_approval_mode(mode)) {
      valid.emplace(runner, mode);
    }
  }
  co_return shell::RawJson{ipc::encode<ipc::codec::Map<ipc::codec::Text>>(valid).value_or("{}")};
}

runtime::Task<std::expected<void, std::string>> save_approval_modes(runtime::Runtime& rt, base::AppPaths paths,
                                                                    std::string account, ApprovalModes modes) {
  auto merge = [modes = std::move(modes)](AccountSettings& settings) -> std::expected<void, std::string> {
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
  };
  auto merging = update(rt, std::move(paths.managed), std::move(account), std::move(merge));
  auto merged = co_await std::move(merging);
  if (!merged) {
    co_return std::unexpected(merged.error());
  }
  co_return std::expected<void, std::string>();
}

}  // namespace korvo::account_settings
