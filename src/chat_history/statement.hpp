// Statements on a history connection: fixed SQL texts whose parameters are bound by
// number, never built from input. Errors are the database layer's own texts; the
// commands put "chat history: " before them.
#pragma once

#include "chat_history/history.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::chat_history {

// "chat history: {}" around the database layer's text.
std::string history_error(std::string_view text);

using Failure = std::unexpected<std::string>;

// A command's failure from the database layer's text.
inline Failure failure(std::string_view db_text) { return Failure(history_error(db_text)); }

// Runs fixed SQL text, one statement or a batch; rows are ignored.
std::expected<void, std::string> exec(const Database& db, const char* sql);

class Statement {
public:
  static std::expected<Statement, std::string> prepare(const Database& db, std::string_view sql);
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  std::expected<void, std::string> bind(int index, std::string_view text);
  std::expected<void, std::string> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, std::string> bind(int index, const std::optional<std::string>& text);
  std::expected<void, std::string> bind(int index, std::int64_t value);

  // True while a row stands; false once the statement is done.
  std::expected<bool, std::string> step();

  // The current row's column: only a stored value of the field's kind is taken.
  std::expected<std::string, std::string> text(int column) const;
  std::expected<std::optional<std::string>, std::string> optional_text(int column) const;
  std::expected<std::int64_t, std::string> integer(int column) const;

  // Rows that the last step of an INSERT, UPDATE or DELETE changed.
  int changes() const;

private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string error() const;
  std::string type_error(int column) const;

  sqlite3_stmt* stmt_;
};

// Binds the parameters ?1, ?2, ... in order; the first failure is the result.
template <class... Values>
std::expected<void, std::string> bind_all(Statement& stmt, const Values&... values) {
  std::expected<void, std::string> result;
  int index = 0;
  (void)((result = stmt.bind(++index, values), result.has_value()) && ...);
  return result;
}

// Binds the parameters and takes the first step: true when a row stands.
template <class... Values>
std::expected<bool, std::string> run(Statement& stmt, const Values&... values) {
  if (auto b = bind_all(stmt, values...); !b) {
    return std::unexpected(b.error());
  }
  return stmt.step();
}

// Prepares, binds and steps a statement once; it is finalised before this returns, so no
// read of it stays open. True when a row stood.
template <class... Values>
std::expected<bool, std::string> execute(const Database& db, std::string_view sql, const Values&... values) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  return run(*stmt, values...);
}

// A command's own connection with its one statement; the statement is finalised before
// the connection closes.
struct CommandStatement {
  Database db;
  Statement stmt;
};

// Opens the account's database and prepares the command's statement. Errors: the open's
// texts as they are, the statement's as "chat history: {}".
std::expected<CommandStatement, std::string> open_statement(const std::filesystem::path& chat, std::string_view account,
                                                            std::string_view sql);

// One row of "sessions" whose columns stand in the record's field order.
std::expected<ChatSession, std::string> session_from_row(const Statement& row);

// Steps to the next row of "events" (columns in the record's field order) and maps it;
// none at the end. The first error ends the walk.
std::expected<std::optional<ChatEvent>, std::string> next_event_row(Statement& rows);

}  // namespace korvo::chat_history
