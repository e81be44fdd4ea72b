// The history's costs, as rounds that take turns with their floor:
//   history_bench append [rounds] [events per round]
//     appends made the way the page command makes them (a connection of its own, opened
//     with its pragmas and checks, a write transaction) against a bare SQLite program that
//     opens, inserts one row and closes per event in WAL mode, on the same disk, taking
//     turns event by event; each round prints "ROUND append <ours> <floor>" in events
//     per second;
//   history_bench list [rounds]
//     listing a session of 10,000 events as the command answers it, database open and
//     JSON text included; each round prints "ROUND list <ms> -".
//
// The data lies in $KORVO_BENCH_DIR, else in a fresh folder under the working folder (a
// real disk, not a memory file system, so the syncs cost what they cost for users).
#include "chat_history/history.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvo::chat_history {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path make_root() {
  const char* dir = std::getenv("KORVO_BENCH_DIR");
  std::string pattern = ((dir && *dir) ? fs::path(dir) : fs::current_path()) / "history-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make " + pattern);
  }
  return fs::path(pattern);
}

base::AppPaths paths_in(const fs::path& root) {
  base::AppPaths p;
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
std::pair<base::AppPaths, ChatSession> fresh_session(const fs::path& root, const char* name) {
  auto paths = paths_in(root / name);
  auto session = create_session(paths, "bench", NewChatSession{"t", "ws", "main", ""});
  if (!session) {
    throw std::runtime_error(session.error());
  }
  return {paths, *session};
}

const char* const message = "a message of an ordinary length, say a sentence or two";

class CommandAppends {
public:
  explicit CommandAppends(const fs::path& root) : fresh_(fresh_session(root, "command")) {}
  void append() {
    auto appended = append_event(fresh_.first, "bench", fresh_.second.id, event_);
    if (!appended) {
      throw std::runtime_error(appended.error());
    }
  }

private:
  std::pair<base::AppPaths, ChatSession> fresh_;
  NewChatEvent event_{"user", message, std::nullopt, std::nullopt};
};

class BareAppends {
public:
  explicit BareAppends(const fs::path& root) : file_((root / "bare.db").string()) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file_.c_str(), &db), db);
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
  void append() {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO events (id, session_id, seq, role, content, created_at) "
                             "VALUES (?1, 's', ?2, 'user', ?3, ?4)",
                             -1, &stmt, nullptr),
          db);
    auto id = new_id().value();
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, ++seq_);
    sqlite3_bind_text(stmt, 3, message, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, millis_since_epoch(std::chrono::system_clock::now()));
    check(sqlite3_step(stmt), db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }

private:
  std::string file_;
  std::int64_t seq_ = 0;
};

// Events per second of each side over `n` appends each, the two taking turns event by
// event, so that the disk's slow spells fall on both alike.
std::pair<double, double> rates(CommandAppends& ours, BareAppends& floor, int n) {
  Clock::duration spent_ours{}, spent_floor{};
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    ours.append();
    auto middle = Clock::now();
    floor.append();
    spent_ours += middle - start;
    spent_floor += Clock::now() - middle;
  }
  auto per_second = [n](Clock::duration d) { return n / std::chrono::duration<double>(d).count(); };
  return {per_second(spent_ours), per_second(spent_floor)};
}

void appends(const fs::path& root, int rounds, int per_round) {
  CommandAppends ours(root);
  BareAppends floor(root);
  // Warm both: the files exist, the page cache holds them.
  rates(ours, floor, 10);
  for (int r = 0; r < rounds; ++r) {
    auto [o, f] = rates(ours, floor, per_round);
    std::printf("ROUND append %.2f %.2f\n", o, f);
    std::fflush(stdout);
  }
}

void listing(const fs::path& root, int rounds) {
  auto [paths, session] = fresh_session(root, "list");
  {
    // Filled in one transaction: how the rows got there is not what is measured.
    auto db = open_database(paths.chat, "bench");
    if (!db) {
      throw std::runtime_error(db.error());
    }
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
  auto all = list_events(paths, "bench", session.id);
  if (!all || all->size() != 10'000) {
    throw std::runtime_error("the list is not 10,000 events");
  }
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto answer = list_events_json(paths, "bench", session.id);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answer) {
      throw std::runtime_error(answer.error());
    }
    std::printf("ROUND list %.3f -\n", ms);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace korvo::chat_history

int main(int argc, char** argv) {
  using namespace korvo::chat_history;
  if (argc < 2 || (std::strcmp(argv[1], "append") != 0 && std::strcmp(argv[1], "list") != 0)) {
    std::fprintf(stderr, "usage: history_bench append [rounds] [events per round] | list [rounds]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 25;
  auto root = make_root();
  int status = 0;
  try {
    if (std::strcmp(argv[1], "append") == 0) {
      appends(root, rounds, argc > 3 ? std::atoi(argv[3]) : 40);
    } else {
      listing(root, rounds);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(root);
  return status;
}
