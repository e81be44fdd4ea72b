// Opening an account's history database: where it lies, its modes, pragmas and schema.
#include "base/files.hpp"
#include "chat_history/history.hpp"
#include "chat_history/statement.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvo::chat_history {
namespace {

constexpr int busy_timeout_ms = 5000;

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  workspace TEXT NOT NULL DEFAULT '',
  project TEXT NOT NULL DEFAULT '',
  working_dir TEXT NOT NULL DEFAULT '',
  engine_version TEXT NOT NULL DEFAULT '',
  engine_thread_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  tool_calls TEXT,
  approval_decision TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_session_seq ON events(session_id, seq)
)sql";

// The file name SQLite is given. URI file names are not enabled, and a relative path
// (a relative home folder) is anchored with "./" so that no folder name beginning with
// "file:" could ever be read as one.
std::string sqlite_file_name(const std::filesystem::path& file) {
  if (file.is_absolute()) {
    return file.native();
  }
  return "./" + file.native();
}

// Switching a new file to WAL needs the file to itself, and SQLite answers busy at once,
// without its busy handler, when another connection's first open races for the same
// switch. So the switch waits out the busy time-out like every other statement.
std::expected<void, std::string> use_wal(const Database& db) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + milliseconds(busy_timeout_ms);
  auto pause = milliseconds(1);
  for (;;) {
    int rc = sqlite3_exec(db.handle(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      return {};
    }
    if ((rc & 0xFF) != SQLITE_BUSY || steady_clock::now() + pause > deadline) {
      return std::unexpected(std::string(sqlite3_errmsg(db.handle())));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(25));
  }
}

// Read with a statement of its own that is gone before the schema is written: a read
// still open would turn the writes into an upgrade that SQLite refuses at once.
std::expected<std::int64_t, std::string> user_version(const Database& db) {
  auto stmt = Statement::prepare(db, "PRAGMA user_version");
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  auto row = stmt->step();
  if (!row) {
    return std::unexpected(row.error());
  }
  return *row ? stmt->integer(0) : 0;
}

std::expected<void, std::string> configure(const Database& db) {
  if (auto r = use_wal(db); !r) {
    return r;
  }
  // With the WAL kept between connections (persist_wal), the last connection to close
  // empties it rather than leave frames that the next open would have to read back.
  if (auto r = exec(db, "PRAGMA foreign_keys = 1; PRAGMA journal_size_limit = 0"); !r) {
    return r;
  }
  sqlite3_busy_timeout(db.handle(), busy_timeout_ms);
  auto version = user_version(db);
  if (!version) {
    return std::unexpected(version.error());
  }
  if (*version > 0) {
    return {};
  }
  if (auto r = exec(db, schema); !r) {
    return r;
  }
  return exec(db, "PRAGMA user_version = 1");
}

}  // namespace

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

std::expected<Database, std::string> open_database(const std::filesystem::path& chat, std::string_view account) {
  auto name = base::account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto folder = chat / *name;
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  set_dir_private(folder);

  auto file = folder / "history.db";
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(sqlite_file_name(file).c_str(), &handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(handle);  // closes a failed open's handle too
  if (rc != SQLITE_OK) {
    return std::unexpected(history_error(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  // Every command opens the database anew. SQLite would remove both companion files when
  // the last connection closes and make them again on the next open: two files made and
  // two removed per command, inode work that the command's syncs then wait for. Kept,
  // they are only opened again.
  int persist_wal = 1;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist_wal);
  set_file_private(file);
  if (auto r = configure(db); !r) {
    return std::unexpected(history_error(r.error()));
  }
  set_file_private(file.native() + "-wal");
  set_file_private(file.native() + "-shm");
  return db;
}

}  // namespace korvo::chat_history
