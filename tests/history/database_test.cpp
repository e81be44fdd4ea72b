// Opening the history database: place, modes, pragmas, schema version.
#include "fixture.hpp"

#include "chat_history/statement.hpp"

#include <fstream>

namespace korvo::chat_history::test {
namespace {

using OpenDatabase = HistoryTest;

std::string schema_objects(const OpenDatabase& t) {
  return t.query(
      "SELECT group_concat(type || ':' || name, ',') FROM (SELECT type, name FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite_%' ORDER BY name)");
}

TEST_F(OpenDatabase, FirstOpenMakesAPrivateWalFileOfVersionOne) {
  auto db = open_database(paths.chat, "abc");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(mode_of(account_folder()), 0700u);
  EXPECT_EQ(mode_of(db_file()), 0600u);
  EXPECT_EQ(query("PRAGMA user_version"), "1");
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  // The companion files exist while a connection is open.
  ASSERT_TRUE(fs::exists(db_file().string() + "-wal"));
  EXPECT_EQ(mode_of(db_file().string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(db_file().string() + "-shm"), 0600u);
  EXPECT_EQ(schema_objects(*this), "table:events,index:idx_events_session_seq,table:sessions");
  EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'events'"),
            "CREATE TABLE events (\n"
            "  id TEXT PRIMARY KEY,\n"
            "  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,\n"
            "  seq INTEGER NOT NULL,\n"
            "  role TEXT NOT NULL,\n"
            "  content TEXT NOT NULL DEFAULT '',\n"
            "  tool_calls TEXT,\n"
            "  approval_decision TEXT,\n"
            "  created_at INTEGER NOT NULL\n"
            ")");
}

TEST_F(OpenDatabase, CompanionFilesOutliveTheConnectionEmptied) {
  auto session = new_session();
  ASSERT_TRUE(append_event(paths, "abc", session.id, NewChatEvent{"user", "hi", std::nullopt, std::nullopt}));
  // The command's connection is closed: its event is in "history.db" itself, and the WAL
  // kept for the next command holds no frames to read back.
  auto wal = db_file().string() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_EQ(mode_of(wal), 0600u);
  EXPECT_EQ(mode_of(db_file().string() + "-shm"), 0600u);
  EXPECT_EQ(query("SELECT content FROM events"), "hi");
}

TEST_F(OpenDatabase, SchemaRunsOnlyBelowVersionOne) {
  ASSERT_TRUE(open_database(paths.chat, "abc"));
  // Version 1 already: a dropped index stays dropped.
  ASSERT_EQ(sql("DROP INDEX idx_events_session_seq"), "");
  ASSERT_TRUE(open_database(paths.chat, "abc"));
  EXPECT_EQ(schema_objects(*this), "table:events,table:sessions");

  ASSERT_EQ(sql("PRAGMA user_version = 2"), "");
  ASSERT_TRUE(open_database(paths.chat, "abc"));
  EXPECT_EQ(query("PRAGMA user_version"), "2");
  EXPECT_EQ(schema_objects(*this), "table:events,table:sessions");

  ASSERT_EQ(sql("PRAGMA user_version = -1"), "");
  ASSERT_TRUE(open_database(paths.chat, "abc"));
  EXPECT_EQ(query("PRAGMA user_version"), "1");
  EXPECT_EQ(schema_objects(*this), "table:events,index:idx_events_session_seq,table:sessions");
}

TEST_F(OpenDatabase, ForeignKeysHoldOnEveryConnection) {
  auto db = open_database(paths.chat, "abc");
  ASSERT_TRUE(db);
  auto r = exec(*db, "INSERT INTO events (id, session_id, seq, role, created_at) VALUES ('e', 'nope', 1, 'u', 0)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

TEST_F(OpenDatabase, FailuresAndWhatTheyLeave) {
  // A blank account names no folder.
  EXPECT_EQ(open_database(paths.chat, "  ").error(), "a signed-in account is required");
  EXPECT_TRUE(tree(root).empty());

  // A plain file where the account folder belongs.
  fs::create_directories(paths.chat);
  std::ofstream(account_folder()) << "x";
  EXPECT_EQ(open_database(paths.chat, "abc").error(),
            "creating " + account_folder().string() + ": File exists (os error 17)");
  fs::remove(account_folder());

  // A file that is no database keeps its bytes and gets the private mode.
  fs::create_directories(account_folder());
  std::ofstream(db_file()) << std::string(4096, 'j');
  fs::permissions(db_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(open_database(paths.chat, "abc").error(), "chat history: file is not a database");
  EXPECT_EQ(mode_of(db_file()), 0600u);
  EXPECT_EQ(fs::file_size(db_file()), 4096u);
}

TEST_F(OpenDatabase, UnreadableFile) {
  SKIP_IF_PRIVILEGED();
  ASSERT_TRUE(open_database(paths.chat, "abc"));
  fs::permissions(db_file(), fs::perms::none);
  EXPECT_EQ(open_database(paths.chat, "abc").error(), "chat history: unable to open database file");
}

TEST_F(OpenDatabase, RelativeFolderNamedLikeAnSqliteUri) {
  // A folder whose name begins with "file:" stays a folder name, never a URI.
  auto cwd = fs::current_path();
  fs::current_path(root);
  auto db = open_database("file:x?mode=memory", "abc");
  fs::current_path(cwd);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(fs::exists(root / "file:x?mode=memory" / *base::account_folder_name("abc") / "history.db"));
}

}  // namespace
}  // namespace korvo::chat_history::test
