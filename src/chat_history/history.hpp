// The per-account chat history: the account folders with their private modes, the
// history database, the work folders, and the page's history commands.
//
// Every command opens the account's database on its own connection and closes it when it
// ends; SQLite's locking in WAL mode and an immediate transaction for appends serialise
// the writers, so commands of one account may run at once on any threads.
#pragma once

#include "base/folders.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/codecs.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

struct sqlite3;

namespace korvo::chat_history {

// ---------------------------------------------------------------------------------------
// Folders and modes.

// Removes a folder with everything below it, never following a symbolic link (one in the
// path's own place is removed, its target left as it is). A missing path counts as
// removed; any other failure stops at once with "removing {label} {path}: {system's
// error}".
std::expected<void, std::string> remove_tree(const std::filesystem::path& path, std::string_view label);

// Mode 0700 for a folder, 0600 for a file; every failure is ignored.
void set_dir_private(const std::filesystem::path& path);
void set_file_private(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// Records.

// One row of the table "sessions".
struct ChatSession {
  std::string id;
  std::string title;
  std::string workspace;
  std::string project;
  std::string working_dir;
  std::string engine_version;
  std::optional<std::string> engine_thread_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const ChatSession&) const = default;
};

// One row of the table "events".
struct ChatEvent {
  std::string id;
  std::string session_id;
  std::int64_t seq = 0;
  std::string role;
  std::string content;
  std::optional<std::string> tool_calls;
  std::optional<std::string> approval_decision;
  std::int64_t created_at = 0;
  bool operator==(const ChatEvent&) const = default;
};

// A session as the page asks for it.
struct NewChatSession {
  std::string title;
  std::string workspace;
  std::string project;
  std::string engine_version;
  bool operator==(const NewChatSession&) const = default;
};

// An event as the page appends it.
struct NewChatEvent {
  std::string role;
  std::string content;
  std::optional<std::string> tool_calls;
  std::optional<std::string> approval_decision;
  bool operator==(const NewChatEvent&) const = default;
};

// The answers' JSON texts.
std::string to_json(const ChatSession& session);
std::string to_json(const std::optional<ChatSession>& session);
std::string to_json(const std::vector<ChatSession>& sessions);
std::string to_json(const ChatEvent& event);
std::string to_json(const std::vector<ChatEvent>& events);

// Whole milliseconds since the Unix epoch; 0 before it.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t);
// A random version-4 UUID, hyphenated lower-case; an error when the system's random
// source fails.
std::expected<std::string, std::string> new_id();

// ---------------------------------------------------------------------------------------
// The database.

// One open connection to an account's "history.db"; closed when dropped. Used by one
// command, on one thread at a time.
class Database {
public:
  explicit Database(sqlite3* db) : db_(db) {}
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  sqlite3* handle() const { return db_; }

private:
  sqlite3* db_;
};

// Opens (creating when missing) the account's history database in the chat folder:
// folder 0700, file and its WAL files 0600, WAL journal, foreign keys on, busy time-out
// 5000 ms, schema version 1. Errors: the account folder name's, "creating {}: {}",
// "chat history: {}".
std::expected<Database, std::string> open_database(const std::filesystem::path& chat, std::string_view account);

// ---------------------------------------------------------------------------------------
// Work folders.

// The name itself when it is one or more of [A-Za-z0-9_-]; else
// "invalid path component \"...\"" with the name quoted and escaped.
std::expected<std::string_view, std::string> check_path_component(std::string_view name);

// chat / account folder / "workdirs" / workspace / project, created; the account folder
// and the work folder get mode 0700. Nothing is created when a name is refused.
std::expected<std::filesystem::path, std::string> work_dir(const std::filesystem::path& chat, std::string_view account,
                                                           std::string_view workspace, std::string_view project);

// ---------------------------------------------------------------------------------------
// The page's history commands, after their arguments were taken and the application
// folders resolved. Error texts are the commands' answers.

std::expected<std::vector<ChatSession>, std::string> list_sessions(const base::AppPaths& paths,
                                                                   std::string_view account);
std::expected<std::optional<ChatSession>, std::string> get_session(const base::AppPaths& paths,
                                                                   std::string_view account,
                                                                   std::string_view session_id);
std::expected<std::vector<ChatEvent>, std::string> list_events(const base::AppPaths& paths, std::string_view account,
                                                               std::string_view session_id);
// chat_list_events's answer, the same events as a JSON array.
std::expected<shell::RawJson, std::string> list_events_json(const base::AppPaths& paths, std::string_view account,
                                                            std::string_view session_id);
std::expected<ChatSession, std::string> create_session(const base::AppPaths& paths, std::string_view account,
                                                       const NewChatSession& session);
std::expected<ChatEvent, std::string> append_event(const base::AppPaths& paths, std::string_view account,
                                                   std::string_view session_id, const NewChatEvent& event);
std::expected<void, std::string> rename_session(const base::AppPaths& paths, std::string_view account,
                                                std::string_view session_id, std::string_view title);
std::expected<void, std::string> set_thread_id(const base::AppPaths& paths, std::string_view account,
                                               std::string_view session_id, std::string_view engine_thread_id);
std::expected<void, std::string> delete_session(const base::AppPaths& paths, std::string_view account,
                                                std::string_view session_id);
// Removes the account's chat folder and its engine home; its settings file stays. Through
// a link in the chat folder's place (history kept on another disk) only the history
// itself goes, its database files and work folders, and then the link; a link in the
// engine home's place is left with what it points to, and the answer says so.
std::expected<void, std::string> clear_history(const base::AppPaths& paths, std::string_view account);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::chat_history

namespace korvo::ipc {

template <>
struct RecordTraits<chat_history::ChatSession> {
  using R = chat_history::ChatSession;
  static constexpr std::string_view name = "struct ChatSession";
  static constexpr std::tuple fields{
      field<&R::id, codec::Text>("id"),
      field<&R::title, codec::Text>("title"),
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::project, codec::Text>("project"),
      field<&R::working_dir, codec::Text>("working_dir"),
      field<&R::engine_version, codec::Text>("engine_version"),
      field<&R::engine_thread_id, codec::Text, Rule::nullable>("engine_thread_id"),
      field<&R::created_at, codec::I64>("created_at"),
      field<&R::updated_at, codec::I64>("updated_at"),
  };
};

template <>
struct RecordTraits<chat_history::ChatEvent> {
  using R = chat_history::ChatEvent;
  static constexpr std::string_view name = "struct ChatEvent";
  static constexpr std::tuple fields{
      field<&R::id, codec::Text>("id"),
      field<&R::session_id, codec::Text>("session_id"),
      field<&R::seq, codec::I64>("seq"),
      field<&R::role, codec::Text>("role"),
      field<&R::content, codec::Text>("content"),
      field<&R::tool_calls, codec::Text, Rule::nullable>("tool_calls"),
      field<&R::approval_decision, codec::Text, Rule::nullable>("approval_decision"),
      field<&R::created_at, codec::I64>("created_at"),
  };
};

template <>
struct RecordTraits<chat_history::NewChatSession> {
  using R = chat_history::NewChatSession;
  static constexpr std::string_view name = "struct NewChatSession";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::title, codec::Text, Rule::defaulted>("title"),
      field<&R::workspace, codec::Text, Rule::defaulted>("workspace"),
      field<&R::project, codec::Text, Rule::defaulted>("project"),
      field<&R::engine_version, codec::Text, Rule::defaulted>("engine_version"),
  };
};

template <>
struct RecordTraits<chat_history::NewChatEvent> {
  using R = chat_history::NewChatEvent;
  static constexpr std::string_view name = "struct NewChatEvent";
  static constexpr std::tuple fields{
      field<&R::role, codec::Text>("role"),
      field<&R::content, codec::Text, Rule::defaulted>("content"),
      field<&R::tool_calls, codec::Text, Rule::nullable>("tool_calls"),
      field<&R::approval_decision, codec::Text, Rule::nullable>("approval_decision"),
  };
};

}  // namespace korvo::ipc
