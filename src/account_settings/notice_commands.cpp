// Reading, recording and dismissing an account's notices; every answer is normalised.
#include "account_settings/account_settings.hpp"

#include "base/text.hpp"

#include <charconv>

namespace korvo::account_settings {
namespace {

// A key in the debug form of the refusal. The shared quoting leaves the space separators
// other than the blank as they are, and a key of them alone would read as empty to the
// user; they are written as \u{...}, as the debug form's table of printable characters
// has them. Every other white-space character the quoting has escaped already.
std::string quoted_key(std::string_view key) {
  std::string quoted;
  ipc::append_quoted(quoted, key);
  std::string out;
  std::string_view rest = quoted;
  while (!rest.empty()) {
    // Byte by byte is safe: a multi-byte space begins with a lead byte, never with one
    // that continues another character.
    std::size_t n = base::unicode_space_at(rest);
    if (n < 2) {
      out += rest.front();
      rest.remove_prefix(1);
      continue;
    }
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(rest[i])); };
    char32_t c = n == 2 ? (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)
                        : (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    char hex[8];
    auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16).ptr;
    out += "\\u{";
    out.append(hex, end);
    out += '}';
    rest.remove_prefix(n);
  }
  return out;
}

NoticeState state_of(AccountSettings settings) {
  return {.notices = std::move(settings.notices), .dismissed = std::move(settings.dismissed)};
}

// The file changed by `append` and normalised; the state stored.
runtime::Task<std::expected<NoticeState, std::string>> changed(runtime::Runtime& rt, base::AppPaths paths,
                                                               std::string account,
                                                               std::function<void(AccountSettings&)> append) {
  auto change = [append = std::move(append)](AccountSettings& settings) -> std::expected<void, std::string> {
    append(settings);
    normalize(settings);
    return {};
  };
  auto storing = update(rt, std::move(paths.managed), std::move(account), std::move(change));
  auto stored = co_await std::move(storing);
  if (!stored) {
    co_return std::unexpected(stored.error());
  }
  co_return state_of(*std::move(stored));
}

}  // namespace

runtime::Task<std::expected<NoticeState, std::string>> load_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                    std::string account) {
  auto loading = load(rt, std::move(paths.managed), std::move(account));
  auto settings = co_await std::move(loading);
  if (!settings) {
    co_return std::unexpected(settings.error());
  }
  // What normalising drops stays in the file until the next record or dismiss.
  normalize(*settings);
  co_return state_of(*std::move(settings));
}

runtime::Task<std::expected<NoticeState, std::string>> record_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                      std::string account, Notices notices) {
  auto append = [notices = std::move(notices)](AccountSettings& settings) {
    auto& folders = settings.notices.legacy_folders;
    folders.insert(folders.end(), notices.legacy_folders.begin(), notices.legacy_folders.end());
    auto& pods = settings.notices.pod_member_projects;
    pods.insert(pods.end(), notices.pod_member_projects.begin(), notices.pod_member_projects.end());
  };
  return changed(rt, std::move(paths), std::move(account), std::move(append));
}

runtime::Task<std::expected<NoticeState, std::string>> dismiss_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                       std::string account,
                                                                       std::vector<std::string> keys) {
  for (const auto& key : keys) {
    if (!valid_notice_text(key)) {
      co_return std::unexpected("invalid notice key " + quoted_key(key));
    }
  }
  auto append = [keys = std::move(keys)](AccountSettings& settings) {
    settings.dismissed.insert(settings.dismissed.end(), keys.begin(), keys.end());
  };
  auto dismissing = changed(rt, std::move(paths), std::move(account), std::move(append));
  auto dismissed = co_await std::move(dismissing);
  co_return dismissed;
}

}  // namespace korvo::account_settings
