// Per-account settings: the settings file with its approval modes, notices and dismissed
// notice keys, the lock its writers share, and the page commands that read and change
// them.
//
// Every command reads the file afresh; a writer holds the file's settings lock and a lock
// file shared with other processes across its read, change and write, so no writer's
// change is lost to another. Readers take no lock: the file is replaced by a rename, so
// they see the whole old file or the whole new one. The file work of the commands runs on
// the blocking pool, since it may wait for another process (its lock, or a lease on the
// file): a command on another file, or one that touches no file, never waits behind it.
#pragma once

#include "base/file_lock.hpp"
#include "base/folders.hpp"
#include "runtime/sync.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/codecs.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvo::account_settings {

// ---------------------------------------------------------------------------------------
// Records.

// A notice about a folder of the older layout; its key is "folder:" + path.
struct LegacyFolderNotice {
  std::string workspace;
  std::string project;
  std::string path;
  bool operator==(const LegacyFolderNotice&) const = default;
};

// A notice about a pod member's project; its key is "pod:" + runner_id.
struct PodMemberNotice {
  std::string runner_id;
  std::string workspace;
  std::string project;
  bool operator==(const PodMemberNotice&) const = default;
};

// The notices of an account, oldest first.
struct Notices {
  std::vector<LegacyFolderNotice> legacy_folders;
  std::vector<PodMemberNotice> pod_member_projects;
  bool operator==(const Notices&) const = default;
};

// Runner id -> approval mode, in byte order of the runner ids.
using ApprovalModes = std::map<std::string, std::string, std::less<>>;

// An account's "settings.json". A missing or unusable file reads as the default record.
struct AccountSettings {
  ApprovalModes chat_approval_modes;
  Notices notices;
  std::vector<std::string> dismissed;  // oldest first
  bool operator==(const AccountSettings&) const = default;
};

// The notice commands' answer.
struct NoticeState {
  Notices notices;
  std::vector<std::string> dismissed;
  bool operator==(const NoticeState&) const = default;
};

// ---------------------------------------------------------------------------------------
// The settings file.

// base / "accounts" / account folder name / "settings.json"; the account folder name's
// error ("a signed-in account is required") for a blank account.
std::expected<std::filesystem::path, std::string> settings_path(const std::filesystem::path& base,
                                                                std::string_view account);

// The account's settings. A file that is missing, unreadable, not a regular file (never
// opened then, so a FIFO cannot block), too large or not of the settings form gives the
// default record; the only error is the settings path's. Takes no lock.
std::expected<AccountSettings, std::string> load(const std::filesystem::path& base, std::string_view account);
// The same on the blocking pool.
runtime::Task<std::expected<AccountSettings, std::string>> load(runtime::Runtime& rt, std::filesystem::path base,
                                                                std::string account);

// Replaces the file with the record's text through a temporary file beside it,
// "settings.tmp" with a suffix of its own writer (mode 0600 from its creation, removed on
// a failure), then gives the account folder mode 0700. Errors: the settings
// path's, "account settings: {}", "{} has no parent", "creating {}: {}", "writing {}: {}",
// "renaming into {}: {}". Takes no lock itself.
std::expected<void, std::string> store(const std::filesystem::path& base, std::string_view account,
                                       const AccountSettings& settings);

// The lock of the read-modify-writes of one settings file (by its path) within the process;
// a task waits for it without holding a thread, so that the writers of one account's file
// queue behind each other and those of another account's go on. It holds how long they
// have been kept out of the file by another process.
using FileMutex = runtime::AsyncMutex<base::HoldWait>;
std::shared_ptr<FileMutex> settings_lock(const std::filesystem::path& file);

// The file's text: indented by two blanks, no line break after the final brace.
std::expected<std::string, std::string> file_text(const AccountSettings& settings);

// Reads a file's text by the settings form; none when it is not of that form.
std::optional<AccountSettings> parse_file_text(std::string_view text);

// Loads the account's settings, lets `change` edit them and, when it succeeds, stores them;
// gives what was stored. The change is tried on the file as it stands first: a refused
// change, a blank account or a file that cannot be read leaves the disk as it was. Then,
// under the file's settings lock and the lock file "settings.json.lock" beside it (the
// account folder made for it), the file is read and changed again and written. Another
// process that keeps the lock file locked is waited for on the blocking pool, for
// `base::hold_wait` at most (counted once for the writers queued behind it), then
// "locking {}: another process holds it".
// A file that is there but cannot be read fails with "reading {}: {}" and stays as it is.
// A file that does not parse is renamed "settings.json.bad-<UTC time>" beside it before
// the new one is written, so that the writer never destroys what it could not read;
// failing that, the write fails with "keeping aside {}: {}" and the file stays.
using Change = std::function<std::expected<void, std::string>(AccountSettings&)>;
runtime::Task<std::expected<AccountSettings, std::string>> update(runtime::Runtime& rt, std::filesystem::path base,
                                                                  std::string account, Change change);

// ---------------------------------------------------------------------------------------
// Rules and normalisation.

inline constexpr std::size_t max_runner_modes = 32;
inline constexpr std::size_t max_notices = 64;  // per list
inline constexpr std::size_t max_dismissed = 512;
inline constexpr std::size_t max_notice_text = 4096;  // bytes

// At most 4096 bytes as it stands, not blank after trimming Unicode white space, no NUL.
bool valid_notice_text(std::string_view text);
// 1 to 64 characters from [A-Za-z0-9_-].
bool valid_runner_id(std::string_view text);
// "ask", "workspace" or "full_access".
bool valid_approval_mode(std::string_view text);

using KeySet = std::set<std::string, std::less<>>;

// Whether to keep a notice: its members are valid and its key is neither dismissed nor
// kept before; a kept notice's key joins `kept`.
bool keep_legacy_folder_notice(const KeySet& dismissed, KeySet& kept, const LegacyFolderNotice& notice);
bool keep_pod_member_notice(const KeySet& dismissed, KeySet& kept, const PodMemberNotice& notice);

// Drops invalid, repeated and surplus dismissed keys (the newest 512 stay), then the
// notices that break a rule, repeat a key or are dismissed, then every notice beyond the
// first 64 of its list. The approval modes are left alone. Idempotent.
void normalize(AccountSettings& settings);

// The notice commands' compact JSON answer.
std::string to_page_result(const NoticeState& state);

// ---------------------------------------------------------------------------------------
// The page's commands, after their arguments were taken and the application folders
// resolved. Error texts are the commands' answers.

// The valid stored modes as a JSON object in runner id order.
runtime::Task<std::expected<shell::RawJson, std::string>> approval_modes(runtime::Runtime& rt, base::AppPaths paths,
                                                                         std::string account);
// Merges `modes` into the stored ones (see update). Errors besides the file's: "invalid
// runner id {}", "unknown approval mode {}", "too many runners".
runtime::Task<std::expected<void, std::string>> save_approval_modes(runtime::Runtime& rt, base::AppPaths paths,
                                                                    std::string account, ApprovalModes modes);

runtime::Task<std::expected<NoticeState, std::string>> load_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                    std::string account);
runtime::Task<std::expected<NoticeState, std::string>> record_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                      std::string account, Notices notices);
// The keys are checked before anything else: "invalid notice key {:?}" names the first
// bad one.
runtime::Task<std::expected<NoticeState, std::string>> dismiss_notices(runtime::Runtime& rt, base::AppPaths paths,
                                                                       std::string account,
                                                                       std::vector<std::string> keys);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::account_settings

namespace korvo::ipc {

template <>
struct RecordTraits<account_settings::LegacyFolderNotice> {
  using R = account_settings::LegacyFolderNotice;
  static constexpr std::string_view name = "struct LegacyFolderNotice";
  static constexpr std::tuple fields{
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
      field<&R::path, codec::Text>("path"),
  };
};

template <>
struct RecordTraits<account_settings::PodMemberNotice> {
  using R = account_settings::PodMemberNotice;
  static constexpr std::string_view name = "struct PodMemberNotice";
  static constexpr std::tuple fields{
      field<&R::runner_id, codec::Text>("runner_id"),
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
  };
};

template <>
struct RecordTraits<account_settings::Notices> {
  using R = account_settings::Notices;
  static constexpr std::string_view name = "struct Notices";
  static constexpr std::tuple fields{
      field<&R::legacy_folders, codec::List<codec::Record<account_settings::LegacyFolderNotice>>, Rule::defaulted>(
          "legacy_folders"),
      field<&R::pod_member_projects, codec::List<codec::Record<account_settings::PodMemberNotice>>, Rule::defaulted>(
          "pod_member_projects"),
  };
};

template <>
struct RecordTraits<account_settings::AccountSettings> {
  using R = account_settings::AccountSettings;
  static constexpr std::string_view name = "struct AccountSettings";
  static constexpr std::tuple fields{
      field<&R::chat_approval_modes, codec::Map<codec::Text>, Rule::defaulted>("chat_approval_modes"),
      field<&R::notices, codec::Record<account_settings::Notices>, Rule::defaulted>("notices"),
      field<&R::dismissed, codec::List<codec::Text>, Rule::defaulted>("dismissed"),
  };
};

template <>
struct RecordTraits<account_settings::NoticeState> {
  using R = account_settings::NoticeState;
  static constexpr std::string_view name = "struct NoticeState";
  static constexpr std::tuple fields{
      field<&R::notices, codec::Record<account_settings::Notices>>("notices"),
      field<&R::dismissed, codec::List<codec::Text>>("dismissed"),
  };
};

}  // namespace korvo::ipc
