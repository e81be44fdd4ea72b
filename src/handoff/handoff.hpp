// Signing the page in: the handoff of the daemon's account and the auth-sync record.
#pragma once

#include "base/file_lock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/codecs.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvo::desktop_http {
struct DesktopHttp;
struct Webview;
}  // namespace korvo::desktop_http

namespace korvo::handoff {

// ---------------------------------------------------------------------------------------
// The auth-sync record: the page's own sign-in event, the last event sequence it has
// seen, and when the last fresh sign-in happened. The native side stores it, never
// interprets it, and sets `fresh_sign_in_at` alone.

struct SyncAccount {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::string cloud_url;
  bool operator==(const SyncAccount&) const = default;
};

struct SyncEvent {
  std::string kind;
  std::optional<SyncAccount> account;
  std::string at;  // the page's own text, never read as a time
  bool operator==(const SyncEvent&) const = default;
};

struct AuthSyncRecord {
  std::optional<SyncEvent> own_event;
  std::optional<std::uint64_t> last_seen_seq;
  std::optional<std::string> fresh_sign_in_at;
  bool operator==(const AuthSyncRecord&) const = default;

  // Appends the record's compact JSON form.
  void serialize(std::string& out) const;
};

// The record read from a JSON text (the file's): errors carry their line and column.
ipc::Result<AuthSyncRecord> parse_auth_sync(std::string_view text);

// "<managed>/sync/auth-sync.json", or the folder resolution's error text.
std::expected<std::filesystem::path, std::string> auth_sync_path(const shell::App& app);
// None when the file is missing or blank.
std::expected<std::optional<AuthSyncRecord>, std::string> read_auth_sync(const shell::App& app);
// Replaces the file as a whole; readers see the old or the new record, never a mix.
// Writers hold the lock file "auth-sync.json.lock" beside the file against other processes,
// waiting as `wait` allows ("locking {}: another process holds it"), so that no write lands
// between a mark's read and its write; within the process the callers keep them apart (the
// tasks below). Both block their thread while they wait.
std::expected<void, std::string> write_auth_sync(const shell::App& app, const AuthSyncRecord& record,
                                                 base::HoldWait& wait);
// Stamps the current time as the fresh sign-in, keeping what the file held. A record that
// cannot be read or parsed fails it with nothing changed on the disk.
std::expected<void, std::string> mark_fresh_sign_in(const shell::App& app, base::HoldWait& wait);

// The page's commands of the record, and the deep link's mark: each does its file work on
// the blocking pool, and the writers one at a time.
runtime::Task<std::expected<shell::RawJson, std::string>> auth_sync_get(shell::App& app);
runtime::Task<std::expected<void, std::string>> auth_sync_set(shell::App& app, AuthSyncRecord record);
runtime::Task<std::expected<void, std::string>> auth_sync_mark_sign_in(shell::App& app);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, the fraction cut to milliseconds.
std::string fresh_sign_in_time(std::chrono::system_clock::time_point now);

// ---------------------------------------------------------------------------------------
// The sign-in handoff.

// RFC 4648 base64url of 32 bytes, without padding: 43 characters.
std::string base64url_encode(std::span<const std::uint8_t, 32> bytes);

// The verifier's bytes: two random version-4 UUIDs, back to back; an error when the
// system's random source cannot be had.
std::expected<std::array<std::uint8_t, 32>, std::string> make_verifier();
// The base64url SHA-256 of the verifier's bytes.
std::string challenge_of(std::span<const std::uint8_t, 32> verifier);

// The redeem body: {"code","expected_user_id","verifier"}, compact, in this order.
std::string redeem_body(std::string_view code, std::string_view expected_user_id, std::string_view verifier);

// `desktop_session_handoff`: the daemon vouches for its account with a one-time code,
// which the service redeems with our verifier; the answer's cookies sign the page in.
// Answers {"user_id","email"}.
runtime::Task<std::expected<shell::RawJson, std::string>> session_handoff(desktop_http::Webview webview,
                                                                          desktop_http::DesktopHttp& http,
                                                                          std::string expected_user_id);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::handoff

namespace korvo::ipc {

template <>
struct RecordTraits<handoff::SyncAccount> {
  using R = handoff::SyncAccount;
  static constexpr std::string_view name = "struct SyncAccount";
  static constexpr std::tuple fields{
      field<&R::user_id, codec::Text, Rule::nullable>("user_id"),
      field<&R::email, codec::Text, Rule::nullable>("email"),
      field<&R::cloud_url, codec::Text>("cloud_url"),
  };
};

template <>
struct RecordTraits<handoff::SyncEvent> {
  using R = handoff::SyncEvent;
  static constexpr std::string_view name = "struct SyncEvent";
  static constexpr std::tuple fields{
      field<&R::kind, codec::Text>("kind"),
      field<&R::account, codec::Record<handoff::SyncAccount>, Rule::nullable>("account"),
      field<&R::at, codec::Text>("at"),
  };
};

template <>
struct RecordTraits<handoff::AuthSyncRecord> {
  using R = handoff::AuthSyncRecord;
  static constexpr std::string_view name = "struct AuthSyncRecord";
  static constexpr std::tuple fields{
      field<&R::own_event, codec::Record<handoff::SyncEvent>, Rule::nullable>("own_event"),
      field<&R::last_seen_seq, codec::U64, Rule::nullable>("last_seen_seq"),
      field<&R::fresh_sign_in_at, codec::Text, Rule::optional>("fresh_sign_in_at"),
  };
};

}  // namespace korvo::ipc
