// The event commands: list a session's events, append one.
#include "chat_history/history.hpp"
#include "chat_history/statement.hpp"

namespace korvo::chat_history {
namespace {

// "BEGIN IMMEDIATE" takes the write lock at once (waiting out another writer for the
// busy time-out), so an append's check, numbering, insert and update cannot interleave
// with another's. Rolled back unless committed, so a failed append leaves nothing.
class WriteTransaction {
public:
  static std::expected<WriteTransaction, std::string> begin(const Database& db) {
    if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) {
      return std::unexpected(r.error());
    }
    return WriteTransaction(db);
  }
  WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction() {
    // A failed statement may have ended the transaction already.
    if (db_ && !sqlite3_get_autocommit(db_->handle())) {
      [[maybe_unused]] auto rolled_back = exec(*db_, "ROLLBACK");
    }
  }

  std::expected<void, std::string> commit() {
    auto r = exec(*db_, "COMMIT");
    if (r) {
      db_ = nullptr;
    }
    return r;
  }

private:
  explicit WriteTransaction(const Database& db) : db_(&db) {}
  const Database* db_;
};

// One more than the session's highest number, 1 for its first event.
std::expected<std::int64_t, std::string> next_seq(const Database& db, std::string_view session_id) {
  auto stmt = Statement::prepare(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM events WHERE session_id = ?1");
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  if (auto row = run(*stmt, session_id); !row) {
    return std::unexpected(row.error());
  }
  return stmt->integer(0);
}

// Hands the session's events to `take` one by one in `seq` order; the first error of the
// database layer ends the walk and is the result.
template <class Take>
std::expected<void, std::string> walk_events(const base::AppPaths& paths, std::string_view account,
                                             std::string_view session_id, Take take) {
  auto q = open_statement(paths.chat, account,
                          "SELECT id, session_id, seq, role, content, tool_calls, approval_decision, created_at "
                          "FROM events WHERE session_id = ?1 ORDER BY seq ASC");
  if (!q) {
    return Failure(q.error());
  }
  if (auto b = q->stmt.bind(1, session_id); !b) {
    return failure(b.error());
  }
  for (;;) {
    auto event = next_event_row(q->stmt);
    if (!event) {
      return failure(event.error());
    }
    auto& row = *event;
    if (!row) {
      return {};
    }
    take(*std::move(row));
  }
}

}  // namespace

std::expected<std::vector<ChatEvent>, std::string> list_events(const base::AppPaths& paths, std::string_view account,
                                                               std::string_view session_id) {
  std::vector<ChatEvent> events;
  auto walked = walk_events(paths, account, session_id, [&](ChatEvent e) { events.push_back(std::move(e)); });
  if (!walked) {
    return Failure(walked.error());
  }
  return events;
}

std::expected<shell::RawJson, std::string> list_events_json(const base::AppPaths& paths, std::string_view account,
                                                            std::string_view session_id) {
  // Each row is written as it is read, so a long history is held once, as its answer.
  // That answer can be megabytes: starting it large spares the first dozen doublings,
  // each a copy into fresh memory whose pages the system must fault in; reserved pages
  // that a short answer never touches cost nothing.
  std::string json;
  json.reserve(1 << 20);
  ipc::Writer w(json);
  w.begin_array();
  auto walked =
      walk_events(paths, account, session_id, [&](const ChatEvent& e) { ipc::codec::Record<ChatEvent>::write(w, e); });
  if (!walked) {
    return Failure(walked.error());
  }
  w.end_array();
  return shell::RawJson{std::move(json)};
}

std::expected<ChatEvent, std::string> append_event(const base::AppPaths& paths, std::string_view account,
                                                   std::string_view session_id, const NewChatEvent& event) {
  auto id = new_id();
  if (!id) {
    return Failure(id.error());
  }
  auto db = open_database(paths.chat, account);
  if (!db) {
    return Failure(db.error());
  }
  // Taken before waiting for the write lock: the event carries the time it was asked for.
  std::int64_t time = millis_since_epoch(std::chrono::system_clock::now());
  auto transaction = WriteTransaction::begin(*db);
  if (!transaction) {
    return failure(transaction.error());
  }

  auto exists = execute(*db, "SELECT 1 FROM sessions WHERE id = ?1", session_id);
  if (!exists) {
    return failure(exists.error());
  }
  if (!*exists) {
    return Failure("no chat session " + std::string(session_id));
  }
  auto seq = next_seq(*db, session_id);
  if (!seq) {
    return failure(seq.error());
  }
  ChatEvent appended{*std::move(id),   std::string(session_id), *seq, event.role, event.content,
                     event.tool_calls, event.approval_decision, time};
  auto inserted = execute(*db,
                          "INSERT INTO events (id, session_id, seq, role, content, tool_calls, approval_decision, "
                          "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                          appended.id, appended.session_id, appended.seq, appended.role, appended.content,
                          appended.tool_calls, appended.approval_decision, appended.created_at);
  if (!inserted) {
    return failure(inserted.error());
  }
  auto touched = execute(*db, "UPDATE sessions SET updated_at = ?2 WHERE id = ?1", session_id, time);
  if (!touched) {
    return failure(touched.error());
  }
  if (auto r = transaction->commit(); !r) {
    return failure(r.error());
  }
  return appended;
}

}  // namespace korvo::chat_history
