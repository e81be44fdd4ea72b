/*
 * Wraps SQLite's prepared statements for the history commands: open_statement opens the account's
 * database and prepares one SQL text, bind fills its numbered parameters, step walks the rows, and
 * text, optional_text and integer read the current row's columns. Calls go prepare, bind, step,
 * then column reads or changes(), all on one statement whose handle the Statement owns and
 * finalises. Every failure is a text, either SQLite's last message for the connection or a type or
 * UTF-8 message built here.
 */
#include "chat_history/statement.hpp"

#include "korvo/ipc/codecs.hpp"

namespace korvo::chat_history {
namespace {

// Names SQLite's storage classes for type errors; the only other code column_type returns is
// SQLITE_NULL, which reads "Null".
std::string_view type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER: return "Integer";
  case SQLITE_FLOAT: return "Real";
  case SQLITE_TEXT: return "Text";
  case SQLITE_BLOB: return "Blob";
  default: return "Null";
  }
}

}  // namespace

std::string history_error(std::string_view text) { return "chat history: " + std::string(text); }

// With a null callback, result rows are discarded; the error text is the connection's last
// message.
std::expected<void, std::string> exec(const Database& db, const char* sql) {
  if (sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db.handle())));
  }
  return {};
}

std::expected<CommandStatement, std::string> open_statement(const std::filesystem::path& chat, std::string_view account,
                                                            std::string_view sql) {
  auto db = open_database(chat, account);
  if (!db) {
    return std::unexpected(db.error());
  }
  auto stmt = Statement::prepare(*db, sql);
  if (!stmt) {
    // Only the prepare error gets the "chat history: " prefix; open errors pass through unchanged.
    return std::unexpected(history_error(stmt.error()));
  }
  return CommandStatement{*std::move(db), *std::move(stmt)};
}

std::expected<Statement, std::string> Statement::prepare(const Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the byte length explicitly means the SQL view does not need a terminating NUL.
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    // On failure SQLite leaves the handle null, and finalising null does nothing.
    sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(db.handle())));
  }
  return Statement(stmt);
}

// A moved-from Statement holds nullptr, which sqlite3_finalize accepts as a no-op.
Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

std::expected<void, std::string> Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL, not the empty text.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_STATIC makes SQLite use the bytes without copying them, so the caller's text must stay
  // alive until the statement is stepped; run binds and steps within one call.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

std::expected<void, std::string> Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) {
    return bind(index, std::string_view(*text));
  }
  // An absent optional binds SQL NULL.
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

std::expected<bool, std::string> Statement::step() {
  // Any other code, such as a busy database or a constraint failure, becomes the connection's
  // message.
  switch (sqlite3_step(stmt_)) {
  case SQLITE_ROW: return true;
  case SQLITE_DONE: return false;
  default: return std::unexpected(error());
  }
}

// sqlite3_changes is kept per connection and counts the most recent completed INSERT, UPDATE or
// DELETE on it.
int Statement::changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_)); }

std::string Statement::type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // For example, a NULL in column 1 named title gives "Invalid column type Null at index: 1, name:
  // title".
  return "Invalid column type " + std::string(type_name(sqlite3_column_type(stmt_, column))) +
         " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

std::expected<std::string, std::string> Statement::text(int column) const {
  // Checking the stored type first means SQLite never converts a number or blob to text here.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(type_error(column));
  }
  const auto* bytes = sqlite3_column_text(stmt_, column);
  if (!bytes) {
    return std::unexpected(error());  // out of memory
  }
  // The length comes from sqlite3_column_bytes, so text with embedded NUL bytes is kept whole.
  std::string value(reinterpret_cast<const char*>(bytes),
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  // The answers are JSON texts, which hold UTF-8 only.
  if (!ipc::is_valid_utf8(value)) {
    return std::unexpected("Conversion error from type Text at index: " + std::to_string(column) +
                           ", invalid utf-8 sequence");
  }
  return value;
}

std::expected<std::optional<std::string>, std::string> Statement::optional_text(int column) const {
  // Only NULL maps to none; a stored integer still fails through text's type check.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  auto value = text(column);
  if (!value) {
    return std::unexpected(value.error());
  }
  return std::optional<std::string>(*std::move(value));
}

std::expected<std::int64_t, std::string> Statement::integer(int column) const {
  // A stored REAL is refused rather than truncated.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(type_error(column));
  }
  return sqlite3_column_int64(stmt_, column);
}

}  // namespace korvo::chat_history
