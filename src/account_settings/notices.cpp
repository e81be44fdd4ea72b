// The rules that notices and dismissed keys meet, and the normalisation that applies them.
#include "account_settings/account_settings.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace korvo::account_settings {
namespace {

bool runner_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Keeps the elements `keep` says yes to, asking in list order (`keep` remembers keys).
template <class T, class Keep>
void filter(std::vector<T>& list, Keep keep) {
  std::vector<T> kept;
  kept.reserve(list.size());
  for (T& element : list) {
    if (keep(element)) {
      kept.push_back(std::move(element));
    }
  }
  list = std::move(kept);
}

}  // namespace

bool valid_notice_text(std::string_view text) {
  return text.size() <= max_notice_text && !base::trim_unicode_space(text).empty() &&
         text.find('\0') == std::string_view::npos;
}

bool valid_runner_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), runner_id_char);
}

bool valid_approval_mode(std::string_view text) {
  return text == "ask" || text == "workspace" || text == "full_access";
}

bool keep_legacy_folder_notice(const KeySet& dismissed, KeySet& kept, const LegacyFolderNotice& notice) {
  if (!valid_notice_text(notice.workspace) || !valid_notice_text(notice.project) || !valid_notice_text(notice.path)) {
    return false;
  }
  std::string key = "folder:" + notice.path;
  if (dismissed.contains(key)) {
    return false;
  }
  return kept.insert(std::move(key)).second;
}

bool keep_pod_member_notice(const KeySet& dismissed, KeySet& kept, const PodMemberNotice& notice) {
  if (!valid_runner_id(notice.runner_id) || !valid_notice_text(notice.workspace) ||
      !valid_notice_text(notice.project)) {
    return false;
  }
  std::string key = "pod:" + notice.runner_id;
  if (dismissed.contains(key)) {
    return false;
  }
  return kept.insert(std::move(key)).second;
}

void normalize(AccountSettings& settings) {
  // The first copy of a repeated key keeps its place; an invalid key is not remembered,
  // so it hides no later valid one.
  KeySet seen;
  filter(settings.dismissed, [&](const std::string& key) { return valid_notice_text(key) && seen.insert(key).second; });
  if (settings.dismissed.size() > max_dismissed) {
    settings.dismissed.erase(settings.dismissed.begin(),
                             settings.dismissed.end() - static_cast<std::ptrdiff_t>(max_dismissed));
  }
  KeySet dismissed(settings.dismissed.begin(), settings.dismissed.end());

  KeySet folders;
  filter(settings.notices.legacy_folders,
         [&](const LegacyFolderNotice& n) { return keep_legacy_folder_notice(dismissed, folders, n); });
  KeySet pods;
  filter(settings.notices.pod_member_projects,
         [&](const PodMemberNotice& n) { return keep_pod_member_notice(dismissed, pods, n); });

  // The oldest notices stay: a full list takes no more until dismissals make room.
  if (settings.notices.legacy_folders.size() > max_notices) {
    settings.notices.legacy_folders.resize(max_notices);
  }
  if (settings.notices.pod_member_projects.size() > max_notices) {
    settings.notices.pod_member_projects.resize(max_notices);
  }
}

std::string to_page_result(const NoticeState& state) {
  // Texts read from JSON are valid UTF-8 and the record holds no path: writing cannot fail.
  return ipc::encode<ipc::codec::Record<NoticeState>>(state).value_or("null");
}

}  // namespace korvo::account_settings
