// The history's costs: an append made the way the page command makes it (a connection of
// its own, opened with its pragmas and checks, a write transaction) against a bare SQLite
// program that opens, inserts one row and closes per event in WAL mode, on the same disk
// in the same run; and listing a session of 10,000 events as the command answers it,
// database open and JSON text included.
//
// The data lies in $KORVO_BENCH_DIR, else in a fresh folder under the working folder (a
// real disk, not a memory file system, so the syncs cost what they cost for users).
#include "chat_history/history.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvo::chat_history {
namespace {

namespace fs = std::filesystem;

fs::path bench_root() {
  static const fs::path root = [] {
    const char* dir = std::getenv("KORVO_BENCH_DIR");
    std::string pattern = ((dir && *dir) ? fs::path(dir) : fs::current_path()) / "history-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      throw std::runtime_error("cannot make " + pattern);
    }
    return fs::path(pattern);
  }();
  return root;
}

main::AppPaths paths_in(const fs::path& root) {
  main::AppPaths p;
  p.managed = root / "managed";
  p.accounts = p.managed / "accounts";
  p.chat = p.managed / "chat";
  return p;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// A fresh account in the folder `name` with one session.
std::optional<std::pair<main::AppPaths, ChatSession>> fresh_session(benchmark::State& state, const char* name) {
  auto root = bench_root() / name;
  fs::remove_all(root);
  auto paths = paths_in(root);
  auto session = create_session(paths, "bench", NewChatSession{"t", "ws", "main", ""});
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return std::nullopt;
  }
  return std::pair(paths, *session);
}

void BM_AppendCommand(benchmark::State& state) {
  auto fresh = fresh_session(state, "command");
  if (!fresh) {
    return;
  }
  auto& [paths, session] = *fresh;
  NewChatEvent event{"user", "a message of an ordinary length, say a sentence or two", std::nullopt, std::nullopt};
  for (auto _ : state) {
    auto appended = append_event(paths, "bench", session.id, event);
    if (!appended) {
      state.SkipWithError(appended.error().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendBareSqlite(benchmark::State& state) {
  auto root = bench_root() / "bare";
  fs::remove_all(root);
  fs::create_directories(root);
  auto file = (root / "bare.db").string();
  {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL;"
                       "CREATE TABLE events (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, seq INTEGER NOT NULL, "
                       "role TEXT NOT NULL, content TEXT NOT NULL DEFAULT '', tool_calls TEXT, approval_decision TEXT, "
                       "created_at INTEGER NOT NULL);"
                       "CREATE INDEX idx_events_session_seq ON events(session_id, seq)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_close(db);
  }
  std::int64_t seq = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO events (id, session_id, seq, role, content, created_at) "
                             "VALUES (?1, 's', ?2, 'user', ?3, ?4)",
                             -1, &stmt, nullptr),
          db);
    auto id = new_id().value();
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, ++seq);
    sqlite3_bind_text(stmt, 3, "a message of an ordinary length, say a sentence or two", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, millis_since_epoch(std::chrono::system_clock::now()));
    check(sqlite3_step(stmt), db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ListEvents10k(benchmark::State& state) {
  auto fresh = fresh_session(state, "list");
  if (!fresh) {
    return;
  }
  auto& [paths, session] = *fresh;
  {
    // Filled in one transaction: how the rows got there is not what is measured.
    auto db = open_database(paths.chat, "bench");
    sqlite3_exec(db->handle(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db->handle(),
                       "INSERT INTO events (id, session_id, seq, role, content, tool_calls, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       -1, &stmt, nullptr);
    for (int i = 1; i <= 10'000; ++i) {
      auto id = new_id().value();
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, session.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 3, i);
      sqlite3_bind_text(stmt, 4, i % 2 ? "user" : "assistant", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, "a reply of a few lines: \"quoted\", with a tab\tand a line break\n and more text", -1,
                        SQLITE_STATIC);
      if (i % 5 == 0) {
        sqlite3_bind_text(stmt, 6, R"([{"name":"read_file","arguments":{"path":"src/main.cpp"}}])", -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(stmt, 6);
      }
      sqlite3_bind_int64(stmt, 7, 1'750'000'000'000 + i);
      check(sqlite3_step(stmt), db->handle());
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db->handle(), "COMMIT", nullptr, nullptr, nullptr), db->handle());
  }
  if (list_events(paths, "bench", session.id).value().size() != 10'000) {
    state.SkipWithError("the list is not 10,000 events");
    return;
  }
  for (auto _ : state) {
    auto answer = list_events_json(paths, "bench", session.id);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

BENCHMARK(BM_AppendCommand)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_AppendBareSqlite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ListEvents10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo::chat_history

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(korvo::chat_history::bench_root());
  return 0;
}
