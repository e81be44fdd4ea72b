// Several commands on one account at once, a writer that holds the lock, and a process
// killed in the middle of its appends.
#include "fixture.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace korvo::chat_history::test {
namespace {

using Concurrency = HistoryTest;

// Eight threads append to one session at once. Each append must get its own number, together they
// must fill 1 to 8 with no gap, and the listed order must match those numbers.
TEST_F(Concurrency, ConcurrentAppendsGetConsecutiveNumbers) {
  auto s = new_session();
  constexpr int n = 8;
  // Every slot starts as a failure, so a thread that never stored its result fails the ASSERT
  // below rather than passing as a default event.
  std::vector<std::expected<ChatEvent, std::string>> results(n, std::unexpected(std::string("not run")));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      // Spin until every thread exists, so the appends start as close together as possible and
      // really contend for the write lock.
      while (!go) {
      }
      results[i] = append_event(paths, "abc", s.id, NewChatEvent{"user", std::to_string(i), {}, {}});
    });
  }
  // Set only after the loop, when all eight threads have been created.
  go = true;
  for (auto& t : threads) {
    t.join();
  }
  std::set<std::int64_t> seqs;
  std::int64_t last_time = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    seqs.insert(r->seq);
  }
  EXPECT_EQ(seqs, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto events = list_events(paths, "abc", s.id).value();
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].seq, static_cast<std::int64_t>(i + 1));
    // The event numbered 8 committed last, so its created_at is the time the session should carry.
    if (events[i].seq == 8) {
      last_time = events[i].created_at;
    }
  }
  // The session carries the time of the append that committed last.
  EXPECT_EQ(get_session(paths, "abc", s.id).value()->updated_at, last_time);
}

// A new account with no database yet. Four threads create sessions and four list them, so several
// connections race to make the folder and the schema. None may fail, the four creates leave four
// sessions, and the schema version ends at 1.
TEST_F(Concurrency, FirstOpensOfANewAccountAtOnceAllSucceed) {
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd indices only read; even indices create.
      if (i % 2) {
        auto r = list_sessions(paths, "fresh");
        errors[i] = r ? "" : r.error();
      } else {
        auto r = create_session(paths, "fresh", {"t", "w", "p", ""});
        errors[i] = r ? "" : r.error();
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& e : errors) {
    EXPECT_EQ(e, "");
  }
  EXPECT_EQ(list_sessions(paths, "fresh").value().size(), 4u);
  EXPECT_EQ(query("PRAGMA user_version", "fresh"), "1");
}

// A second connection takes the write lock with BEGIN IMMEDIATE and keeps it. The append must give
// up only after its busy timeout, which the 4900 ms bound puts at about five seconds, and report
// the lock as its error.
TEST_F(Concurrency, AWriterHoldingTheLockPastTheBusyTimeout) {
  auto s = new_session();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_file().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto start = std::chrono::steady_clock::now();
  auto r = append_event(paths, "abc", s.id, NewChatEvent{"user", "", {}, {}});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "chat history: database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // Readers go on while the writer holds its lock.
  EXPECT_EQ(list_sessions(paths, "abc").value().size(), 1u);

  // Rolling back frees the lock without writing. The failed append left no row, so the next append
  // still gets number 1.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(query("SELECT count(*) FROM events"), "0");
  EXPECT_EQ(append_event(paths, "abc", s.id, NewChatEvent{"user", "", {}, {}}).value().seq, 1);
}

// The holder commits after 300 ms, well inside the busy timeout, so the append waits for it and
// then succeeds as the first event.
TEST_F(Concurrency, AWriterThatLetsGoInTimeIsWaitedFor) {
  auto s = new_session();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_file().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto r = append_event(paths, "abc", s.id, NewChatEvent{"user", "", {}, {}});
  // Join before closing, so the holder connection is not closed while the release thread still
  // uses it.
  release.join();
  sqlite3_close(holder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->seq, 1);
}

// Three rounds. In each, a forked child appends 2000-byte events until it is killed with SIGKILL.
// After each kill, the events must still be numbered 1 to n, the session's time must match the
// last event, and the file must pass its integrity check.
TEST_F(Concurrency, KilledMidAppendLeavesEveryCommittedEventInOrder) {
  auto s = new_session();
  for (int round = 0; round < 3; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns into the test. It appends forever and leaves through _exit only when
    // an append fails, which the WIFSIGNALED check below then reports.
    if (child == 0) {
      for (;;) {
        if (!append_event(paths, "abc", s.id, NewChatEvent{"user", std::string(2000, 'x'), {}, {}})) {
          ::_exit(1);
        }
      }
    }
    // Kill it once it has gone on appending for a while, somewhere inside an append.
    // A count that cannot be read ("") is not progress: wait for a committed event.
    auto count = [&] {
      auto text = query("SELECT count(*) FROM events");
      // An unreadable count becomes -1, which is never above before, so it is never taken as
      // progress.
      return text.empty() ? -1 : std::stoi(text);
    };
    auto before = count();
    ASSERT_GE(before, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Wait, for at most 20 s, until the child has committed at least one event in this round.
    while (count() <= before && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 30, 67 and 104 ms for rounds 0, 1 and 2, so the kill lands at a different point of an append
    // each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 37 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended through _exit, not by the signal, fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the appending child stopped by itself";

    auto events = list_events(paths, "abc", s.id);
    ASSERT_TRUE(events) << events.error();
    ASSERT_FALSE(events->empty());
    for (std::size_t i = 0; i < events->size(); ++i) {
      ASSERT_EQ((*events)[i].seq, static_cast<std::int64_t>(i + 1));
    }
    // The event and the session's time were committed together.
    EXPECT_EQ(get_session(paths, "abc", s.id).value()->updated_at, events->back().created_at);
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace korvo::chat_history::test
