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

std::expected<NoticeState, std::string> changed(const base::AppPaths& paths, std::string_view account,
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

std::expected<NoticeState, std::string> load_notices(const base::AppPaths& paths, std::string_view account) {
  auto settings = load(paths.managed, account);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  // What normalising drops stays in the file until the next record or dismiss.
  normalize(*settings);
  return state_of(*std::move(settings));
}

std::expected<NoticeState, std::string> record_notices(const base::AppPaths& paths, std::string_view account,
                                                       const Notices& notices) {
  return changed(paths, account, [&](AccountSettings& settings) {
    auto& folders = settings.notices.legacy_folders;
    folders.insert(folders.end(), notices.legacy_folders.begin(), notices.legacy_folders.end());
    auto& pods = settings.notices.pod_member_projects;
    pods.insert(pods.end(), notices.pod_member_projects.begin(), notices.pod_member_projects.end());
  });
}

std::expected<NoticeState, std::string> dismiss_notices(const base::AppPaths& paths, std::string_view account,
                                                        const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!valid_notice_text(key)) {
      return std::unexpected("invalid notice key " + quoted_key(key));
    }
  }
  return changed(paths, account, [&](AccountSettings& settings) {
    settings.dismissed.insert(settings.dismissed.end(), keys.begin(), keys.end());
  });
}

}  // namespace korvo::account_settings
