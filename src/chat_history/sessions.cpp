// The session commands: list, get, create, rename, thread id, delete.
#include "base/files.hpp"
#include "chat_history/history.hpp"
#include "chat_history/statement.hpp"

namespace korvo::chat_history {
namespace {

// Milliseconds since the Unix epoch on the system clock; millis_since_epoch turns a time before
// the epoch into 0.
std::int64_t now() { return millis_since_epoch(std::chrono::system_clock::now()); }

// Runs one UPDATE of a session row, bound to (session id, value, time now); a session id
// that matches no row is "no chat session {}".
std::expected<void, std::string> update_session(const base::AppPaths& paths, std::string_view account,
                                                std::string_view session_id, std::string_view value,
                                                std::string_view sql) {
  // Each call opens its own connection and statement, and both are closed when q goes out of scope
  // on return.
  auto q = open_statement(paths.chat, account, sql);
  if (!q) {
    return Failure(q.error());
  }
  // run binds the session id, value and time as ?1, ?2 and ?3 in that order and takes one step; an
  // UPDATE yields no row, so only its error matters here.
  if (auto r = run(q->stmt, session_id, value, now()); !r) {
    return failure(r.error());
  }
  // changes() counts the rows this UPDATE touched on the command's own connection, so 0 means the
  // WHERE clause matched nothing.
  if (q->stmt.changes() == 0) {
    return Failure("no chat session " + std::string(session_id));
  }
  return {};
}

}  // namespace

std::expected<std::vector<ChatSession>, std::string> list_sessions(const base::AppPaths& paths,
                                                                   std::string_view account) {
  // Most recent activity first: ordered by updated_at, and rows with the same updated_at by
  // creation time, later first.
  auto q = open_statement(paths.chat, account,
                          "SELECT id, title, workspace, project, working_dir, engine_version, engine_thread_id, "
                          "created_at, updated_at FROM sessions ORDER BY updated_at DESC, created_at DESC");
  if (!q) {
    return Failure(q.error());
  }
  std::vector<ChatSession> sessions;
  // Steps until the statement reports done; session_from_row relies on the SELECT's column order
  // matching the record's fields.
  for (;;) {
    auto row = q->stmt.step();
    if (!row) {
      // An error on any step drops the sessions gathered so far, and the caller gets only the
      // error.
      return failure(row.error());
    }
    if (!*row) {
      // A table with no rows gives an empty list, not an error.
      return sessions;
    }
    auto session = session_from_row(q->stmt);
    if (!session) {
      return failure(session.error());
    }
    sessions.push_back(*std::move(session));
  }
}

std::expected<std::optional<ChatSession>, std::string> get_session(const base::AppPaths& paths,
                                                                   std::string_view account,
                                                                   std::string_view session_id) {
  auto q = open_statement(paths.chat, account,
                          "SELECT id, title, workspace, project, working_dir, engine_version, engine_thread_id, "
                          "created_at, updated_at FROM sessions WHERE id = ?1");
  if (!q) {
    return Failure(q.error());
  }
  // run binds the id as ?1 and steps once, so only the first matching row is read.
  auto row = run(q->stmt, session_id);
  if (!row) {
    return failure(row.error());
  }
  // An unknown id is a successful empty result here, while rename_session and set_thread_id fail
  // on one.
  if (!*row) {
    return std::optional<ChatSession>();
  }
  auto session = session_from_row(q->stmt);
  if (!session) {
    return failure(session.error());
  }
  return std::optional<ChatSession>(*std::move(session));
}

std::expected<ChatSession, std::string> create_session(const base::AppPaths& paths, std::string_view account,
                                                       const NewChatSession& session) {
  // The work folder is checked and made before the database is opened, so a refused workspace or
  // project name stops the command early; the folder stays in place if a later step fails.
  auto folder = work_dir(paths.chat, account, session.workspace, session.project);
  if (!folder) {
    return Failure(folder.error());
  }
  // ?7 appears twice, so created_at and updated_at get the same value, and engine_thread_id starts
  // as NULL to match the nullopt in the record.
  auto q = open_statement(paths.chat, account,
                          "INSERT INTO sessions (id, title, workspace, project, working_dir, engine_version, "
                          "engine_thread_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?7)");
  if (!q) {
    return Failure(q.error());
  }
  // A failure of the random source is returned as it is, without the "chat history: " prefix.
  auto id = new_id();
  if (!id) {
    return Failure(id.error());
  }
  std::int64_t time = now();
  ChatSession created{*std::move(id),
                      session.title,
                      session.workspace,
                      session.project,
                      base::path_text(*folder),
                      session.engine_version,
                      std::nullopt,
                      time,
                      time};
  // Seven values bound to ?1 through ?7 in the INSERT's column order; the returned record is the
  // one built in memory, not a row read back.
  if (auto r = run(q->stmt, created.id, created.title, created.workspace, created.project, created.working_dir,
                   created.engine_version, created.created_at);
      !r) {
    return failure(r.error());
  }
  return created;
}

std::expected<void, std::string> rename_session(const base::AppPaths& paths, std::string_view account,
                                                std::string_view session_id, std::string_view title) {
  // The SQL's ?1, ?2 and ?3 follow update_session's bind order: id, new title, time now.
  return update_session(paths, account, session_id, title,
                        "UPDATE sessions SET title = ?2, updated_at = ?3 WHERE id = ?1");
}

std::expected<void, std::string> set_thread_id(const base::AppPaths& paths, std::string_view account,
                                               std::string_view session_id, std::string_view engine_thread_id) {
  // The same bind order; because updated_at is set too, storing a thread id moves the session up
  // in list_sessions' order.
  return update_session(paths, account, session_id, engine_thread_id,
                        "UPDATE sessions SET engine_thread_id = ?2, updated_at = ?3 WHERE id = ?1");
}

std::expected<void, std::string> delete_session(const base::AppPaths& paths, std::string_view account,
                                                std::string_view session_id) {
  // No changes() check follows, so deleting an id that matches no row still returns success.
  auto q = open_statement(paths.chat, account, "DELETE FROM sessions WHERE id = ?1");
  if (!q) {
    return Failure(q.error());
  }
  if (auto r = run(q->stmt, session_id); !r) {
    return failure(r.error());
  }
  return {};
}

}  // namespace korvo::chat_history
