// Reading, recording and dismissing an account's notices; every answer is normalised.
#include "account_settings/account_settings.hpp"

namespace korvo::account_settings {
namespace {

NoticeState state_of(AccountSettings settings) {
  return {.notices = std::move(settings.notices), .dismissed = std::move(settings.dismissed)};
}

std::expected<NoticeState, std::string> changed(const main::AppPaths& paths, std::string_view account,
                                                const std::function<void(AccountSettings&)>& append) {
  auto stored = update(paths.managed, account, [&](AccountSettings& settings) -> std::expected<void, std::string> {
    append(settings);
    normalize(settings);
    return {};
  });
  if (!stored) {
    return std::unexpected(stored.error());
  }
  return state_of(*std::move(stored));
}

}  // namespace

std::expected<NoticeState, std::string> load_notices(const main::AppPaths& paths, std::string_view account) {
  auto settings = load(paths.managed, account);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  // What normalising drops stays in the file until the next record or dismiss.
  normalize(*settings);
  return state_of(*std::move(settings));
}

std::expected<NoticeState, std::string> record_notices(const main::AppPaths& paths, std::string_view account,
                                                       const Notices& notices) {
  return changed(paths, account, [&](AccountSettings& settings) {
    auto& folders = settings.notices.legacy_folders;
    folders.insert(folders.end(), notices.legacy_folders.begin(), notices.legacy_folders.end());
    auto& pods = settings.notices.pod_member_projects;
    pods.insert(pods.end(), notices.pod_member_projects.begin(), notices.pod_member_projects.end());
  });
}

std::expected<NoticeState, std::string> dismiss_notices(const main::AppPaths& paths, std::string_view account,
                                                        const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!valid_notice_text(key)) {
      std::string text = "invalid notice key ";
      ipc::append_quoted(text, key);
      return std::unexpected(text);
    }
  }
  return changed(paths, account, [&](AccountSettings& settings) {
    settings.dismissed.insert(settings.dismissed.end(), keys.begin(), keys.end());
  });
}

}  // namespace korvo::account_settings
