// The history commands one at a time: answers, orders, errors, what each leaves behind.
#include "fixture.hpp"
#include "support/failing_getrandom.hpp"

#include <fstream>

namespace korvo::chat_history::test {
namespace {

using Commands = HistoryTest;

// Builds an event with only role and content. Tool calls and approval decision stay empty, and
// to_json shows them as null.
NewChatEvent event(std::string role, std::string content = "") { return {std::move(role), std::move(content), {}, {}}; }

// Checks a 36-character lowercase UUID with '4' at index 14 (the version digit), and a working
// folder created at workdirs/<workspace>/<project> inside the account's chat folder. The times are
// equal and in milliseconds (above 1.6e12), and the stored row reads back identical.
TEST_F(Commands, CreateSessionStoresWhatItAnswers) {
  auto s = create_session(paths, "abc", NewChatSession{"t", "ws1", "main", ""});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id.size(), 36u);
  EXPECT_EQ(s->id[14], '4');
  EXPECT_EQ(s->id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(s->working_dir, (account_folder() / "workdirs" / "ws1" / "main").string());
  EXPECT_TRUE(fs::is_directory(s->working_dir));
  EXPECT_EQ(s->engine_thread_id, std::nullopt);
  EXPECT_EQ(s->created_at, s->updated_at);
  EXPECT_GT(s->created_at, 1'600'000'000'000);
  EXPECT_EQ(get_session(paths, "abc", s->id).value(), std::optional(*s));
  EXPECT_EQ(to_json(*s), R"({"id":")" + s->id + R"(","title":"t","workspace":"ws1","project":"main","working_dir":")" +
                             s->working_dir + R"(","engine_version":"","engine_thread_id":null,"created_at":)" +
                             std::to_string(s->created_at) + R"(,"updated_at":)" + std::to_string(s->created_at) + "}");
}

// An empty workspace or project is rejected as a path component, and an empty account is rejected.
// None of these leave anything under the root.
TEST_F(Commands, CreateSessionWithoutItsFolderNamesCreatesNothing) {
  EXPECT_EQ(create_session(paths, "abc", NewChatSession{}).error(), R"(invalid path component "")");
  EXPECT_EQ(create_session(paths, "abc", NewChatSession{"t", "ws1", "", ""}).error(), R"(invalid path component "")");
  EXPECT_EQ(create_session(paths, "", NewChatSession{"t", "ws1", "main", ""}).error(),
            "a signed-in account is required");
  EXPECT_TRUE(tree(root).empty());
}

// Sequence numbers start at 1 per session and rise by one. Appending moves the session's
// updated_at to the event's created_at, and tool calls and decision are stored as given.
TEST_F(Commands, AppendsNumberEventsAndMoveTheSession) {
  auto s = new_session();
  auto first = append_event(paths, "abc", s.id, event("user", "hi"));
  ASSERT_TRUE(first) << first.error();
  NewChatEvent second_event{"assistant", "", "[{\"tool\":1}]", "accept"};
  auto second = append_event(paths, "abc", s.id, second_event);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->seq, 1);
  EXPECT_EQ(second->seq, 2);
  EXPECT_EQ(second->content, "");
  EXPECT_EQ(get_session(paths, "abc", s.id).value()->updated_at, second->created_at);
  EXPECT_EQ(list_events(paths, "abc", s.id).value(), (std::vector<ChatEvent>{*first, *second}));
  EXPECT_EQ(list_events_json(paths, "abc", s.id).value().text, to_json(std::vector<ChatEvent>{*first, *second}));
  EXPECT_EQ(to_json(*first),
            R"({"id":")" + first->id + R"(","session_id":")" + s.id +
                R"(","seq":1,"role":"user","content":"hi","tool_calls":null,"approval_decision":null,"created_at":)" +
                std::to_string(first->created_at) + "}");
  EXPECT_EQ(second->tool_calls, "[{\"tool\":1}]");
  EXPECT_EQ(second->approval_decision, "accept");
}

TEST_F(Commands, AppendToAnUnknownSessionWritesNothing) {
  auto s = new_session();
  ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  // Ids are matched exactly: a trailing space is not trimmed, so it names no session. The count
  // proves that no failed append wrote an event.
  for (const std::string& id : std::vector<std::string>{"nope", "", s.id + " "}) {
    EXPECT_EQ(append_event(paths, "abc", id, event("user")).error(), "no chat session " + id);
  }
  EXPECT_EQ(query("SELECT count(*) FROM events"), "1");
}

// Even a read opens and creates the account's database at schema version 1. Missing ids answer
// empty or null rather than an error.
TEST_F(Commands, ReadsOfAnEmptyAccountCreateItsDatabase) {
  EXPECT_EQ(list_sessions(paths, "abc").value(), std::vector<ChatSession>{});
  EXPECT_TRUE(fs::exists(db_file()));
  EXPECT_EQ(query("PRAGMA user_version"), "1");
  EXPECT_EQ(get_session(paths, "abc", "nope").value(), std::nullopt);
  EXPECT_EQ(get_session(paths, "abc", "").value(), std::nullopt);
  EXPECT_EQ(list_events(paths, "abc", "nope").value(), std::vector<ChatEvent>{});
  EXPECT_EQ(list_events_json(paths, "abc", "nope").value().text, "[]");
  EXPECT_EQ(to_json(std::optional<ChatSession>()), "null");
  EXPECT_EQ(to_json(std::vector<ChatEvent>{}), "[]");
}

// Listing orders by updated_at descending, then created_at descending: d (20) first; a and b tie
// at 10, so b (created 2) precedes a (created 1); c (5) comes last.
TEST_F(Commands, SessionsNewestFirstTiesByCreation) {
  // The first list creates the database and its tables, so the raw insert has somewhere to go.
  ASSERT_TRUE(list_sessions(paths, "abc"));
  ASSERT_EQ(sql("INSERT INTO sessions (id, created_at, updated_at) VALUES "
                "('a', 1, 10), ('b', 2, 10), ('c', 3, 5), ('d', 0, 20)"),
            "");
  auto ids = [&] {
    std::string out;
    auto sessions = list_sessions(paths, "abc").value();
    for (const auto& s : sessions) {
      out += s.id;
    }
    return out;
  };
  EXPECT_EQ(ids(), "dbac");
  // Renaming stamps updated_at with the current time, so c jumps to the front even though its
  // title is unchanged.
  ASSERT_TRUE(rename_session(paths, "abc", "c", "c"));  // same title: still moves up
  EXPECT_EQ(ids(), "cdba");
}

// Events come back by seq, not by insertion, and the next append takes the highest seq plus one (3
// + 1 = 4).
TEST_F(Commands, EventsInSequenceOrderWhateverTheirInsertion) {
  auto s = new_session();
  ASSERT_EQ(sql("INSERT INTO events (id, session_id, seq, role, created_at) VALUES "
                "('e3', '" +
                s.id + "', 3, 'u', 0), ('e1', '" + s.id + "', 1, 'u', 0), ('e2', '" + s.id + "', 2, 'u', 0)"),
            "");
  auto events = list_events(paths, "abc", s.id).value();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id + events[1].id + events[2].id, "e1e2e3");
  EXPECT_EQ(append_event(paths, "abc", s.id, event("u")).value().seq, 4);
}

// One unreadable value fails the whole read with the row-mapping error. The indexes show the
// column order: sessions have engine_thread_id at 6 and created_at at 7; events have seq at 2,
// content at 4 and created_at at 7. get_session and the JSON listing fail the same way.
TEST_F(Commands, ARowThatDoesNotMapFailsTheWholeList) {
  auto s = new_session();
  ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  struct Case {
    std::string corrupt;
    std::string error;
    bool sessions;  // which list shows it
  };
  const Case cases[] = {
      {"UPDATE sessions SET created_at = 'x'", "chat history: Invalid column type Text at index: 7, name: created_at",
       true},
      {"UPDATE sessions SET engine_thread_id = x'07'",
       "chat history: Invalid column type Blob at index: 6, name: engine_thread_id", true},
      {"UPDATE events SET seq = 1.5", "chat history: Invalid column type Real at index: 2, name: seq", false},
      {"UPDATE events SET content = CAST(x'c3' AS TEXT)",
       "chat history: Conversion error from type Text at index: 4, invalid utf-8 sequence", false},
      {"UPDATE events SET created_at = 'soon'", "chat history: Invalid column type Text at index: 7, name: created_at",
       false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sql(c.corrupt), "");
    auto sessions = list_sessions(paths, "abc");
    auto events = list_events(paths, "abc", s.id);
    if (c.sessions) {
      ASSERT_FALSE(sessions) << c.corrupt;
      EXPECT_EQ(sessions.error(), c.error);
      EXPECT_EQ(get_session(paths, "abc", s.id).error(), c.error);
    } else {
      ASSERT_FALSE(events) << c.corrupt;
      EXPECT_EQ(events.error(), c.error);
      EXPECT_EQ(list_events_json(paths, "abc", s.id).error(), c.error);
    }
    // Put the row back for the next case.
    ASSERT_EQ(sql("DELETE FROM events; DELETE FROM sessions"), "");
    // Each case starts from a fresh session with one good event, so only that case's corruption is
    // present.
    s = new_session();
    ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  }
}

// An empty title and an empty thread id are stored as empty strings (not null), and updated_at
// never goes back. Unknown or empty ids are errors and never create a row.
TEST_F(Commands, RenameAndThreadIdNeedAStoredSession) {
  auto s = new_session();
  ASSERT_TRUE(rename_session(paths, "abc", s.id, ""));
  ASSERT_TRUE(set_thread_id(paths, "abc", s.id, ""));
  auto stored = get_session(paths, "abc", s.id).value().value();
  EXPECT_EQ(stored.title, "");
  EXPECT_EQ(stored.engine_thread_id, "");
  EXPECT_GE(stored.updated_at, s.updated_at);
  for (std::string id : {"nope", "not-a-uuid", ""}) {
    EXPECT_EQ(rename_session(paths, "abc", id, "x").error(), "no chat session " + id);
    EXPECT_EQ(set_thread_id(paths, "abc", id, "x").error(), "no chat session " + id);
  }
  EXPECT_EQ(query("SELECT count(*) FROM sessions"), "1");
}

// Deleting an absent or already deleted session still succeeds. A session's events go with it,
// while the other session's event stays.
TEST_F(Commands, DeleteTakesTheEventsAlongAndMayRepeat) {
  auto s = new_session();
  auto other = new_session();
  ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  ASSERT_TRUE(append_event(paths, "abc", other.id, event("user")));
  ASSERT_TRUE(delete_session(paths, "abc", s.id));
  ASSERT_TRUE(delete_session(paths, "abc", s.id));
  ASSERT_TRUE(delete_session(paths, "abc", "never"));
  EXPECT_EQ(get_session(paths, "abc", s.id).value(), std::nullopt);
  EXPECT_EQ(list_events(paths, "abc", s.id).value(), std::vector<ChatEvent>{});
  EXPECT_EQ(query("SELECT count(*) FROM events"), "1");
}

TEST_F(Commands, AccountsKeepTheirOwnHistories) {
  // Accounts differing only by a leading space get separate histories, and an event cannot be
  // appended to another account's session.
  auto mine = new_session("abc");
  auto theirs = new_session(" abc");  // same kept characters, another hash
  EXPECT_EQ(list_sessions(paths, "abc").value(), std::vector<ChatSession>{mine});
  EXPECT_EQ(list_sessions(paths, " abc").value(), std::vector<ChatSession>{theirs});
  EXPECT_EQ(append_event(paths, "abc", theirs.id, event("user")).error(), "no chat session " + theirs.id);
}

TEST_F(Commands, BlankAccountIsRefusedByEveryCommandBeforeAnyFile) {
  const std::string required = "a signed-in account is required";
  // Every account in this list counts as blank, and each command refuses it before touching the
  // disk, so the root stays empty.
  for (std::string blank : {"", " ", "\t", "\xe3\x80\x80"}) {
    EXPECT_EQ(list_sessions(paths, blank).error(), required);
    EXPECT_EQ(get_session(paths, blank, "x").error(), required);
    EXPECT_EQ(list_events(paths, blank, "x").error(), required);
    EXPECT_EQ(append_event(paths, blank, "x", event("user")).error(), required);
    EXPECT_EQ(rename_session(paths, blank, "x", "t").error(), required);
    EXPECT_EQ(set_thread_id(paths, blank, "x", "t").error(), required);
    EXPECT_EQ(delete_session(paths, blank, "x").error(), required);
    EXPECT_EQ(clear_history(paths, blank).error(), required);
    EXPECT_EQ(create_session(paths, blank, NewChatSession{"t", "ws", "p", ""}).error(), required);
  }
  EXPECT_TRUE(tree(root).empty());
}

using ClearHistory = HistoryTest;

// Clearing removes the account's chat folder and the zirir-home folder under its settings folder.
// settings.json and other accounts' sessions remain.
TEST_F(ClearHistory, RemovesChatFolderAndEngineHomeKeepsSettings) {
  auto s = new_session();
  ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  auto settings_folder = paths.accounts / *base::account_folder_name("abc");
  fs::create_directories(settings_folder / "zirir-home" / "profile");
  std::ofstream(settings_folder / "settings.json") << "{}";
  auto other = new_session("someone else");

  ASSERT_TRUE(clear_history(paths, "abc"));
  EXPECT_FALSE(fs::exists(account_folder()));
  EXPECT_FALSE(fs::exists(settings_folder / "zirir-home"));
  EXPECT_TRUE(fs::exists(settings_folder / "settings.json"));
  EXPECT_EQ(list_sessions(paths, "someone else").value(), std::vector<ChatSession>{other});

  // Listing again recreates an empty database at schema version 1.
  EXPECT_EQ(list_sessions(paths, "abc").value(), std::vector<ChatSession>{});
  EXPECT_EQ(query("PRAGMA user_version"), "1");
}

TEST_F(ClearHistory, NothingStoredIsNothingToRemove) {
  ASSERT_TRUE(clear_history(paths, "abc"));
  EXPECT_TRUE(tree(root).empty());
}

TEST_F(ClearHistory, ThroughLinkedFoldersOnlyTheHistoryGoes) {
  // The account keeps its history on another disk, in folders that hold other data too:
  // both of its folders are links in their place.
  auto elsewhere = root / "other-disk";
  auto outside = root / "outside";
  fs::create_directories(elsewhere / "chat" / "workdirs" / "w1");
  fs::create_directories(elsewhere / "engine" / "profile");
  fs::create_directories(outside);
  write_text(outside / "keep", "not history");
  fs::create_directory_symlink(outside, elsewhere / "chat" / "workdirs" / "w1" / "linked-out");
  for (const char* name : {"history.db-journal", "notes.txt", "photos/one.jpg", "history.db.bak"}) {
    write_text(elsewhere / "chat" / name, "x");
  }
  write_text(elsewhere / "engine" / "profile" / "state", "engine");
  fs::create_directories(paths.chat);
  // The account's chat folder and its engine home are both directory links into the other disk.
  fs::create_directory_symlink(elsewhere / "chat", account_folder());
  auto settings_folder = paths.accounts / *base::account_folder_name("abc");
  fs::create_directories(settings_folder);
  auto engine_link = settings_folder / "zirir-home";
  fs::create_directory_symlink(elsewhere / "engine", engine_link);
  auto s = new_session();
  ASSERT_TRUE(append_event(paths, "abc", s.id, event("user")));
  ASSERT_TRUE(fs::exists(elsewhere / "chat" / "history.db"));
  auto before = tree(elsewhere / "engine");

  // The chat folder goes with its link; the engine home's link and target stay, and the
  // answer names the link.
  EXPECT_EQ(clear_history(paths, "abc").error(),
            "removing engine history " + engine_link.string() +
                ": it is a symbolic link; neither it nor what it points to was removed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(account_folder())));
  EXPECT_EQ(tree(elsewhere / "chat"),
            (std::vector<std::string>{"history.db.bak", "notes.txt", "photos", "photos/one.jpg"}));
  EXPECT_TRUE(fs::is_symlink(engine_link));
  EXPECT_EQ(tree(elsewhere / "engine"), before);
  EXPECT_EQ(tree(outside), std::vector<std::string>{"keep"});
  EXPECT_EQ(list_sessions(paths, "abc").value(), std::vector<ChatSession>{});

  // A link that leads nowhere holds no history: it goes, and clearing succeeds.
  fs::remove(engine_link);
  fs::remove_all(account_folder());
  fs::create_directory_symlink(root / "unplugged-disk", account_folder());
  ASSERT_TRUE(clear_history(paths, "abc"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(account_folder())));
}

// A failure on the chat folder does not stop the engine home from being removed. The first error
// is the chat one; with the chat folder gone, an engine home that is a file is reported on its
// own.
TEST_F(ClearHistory, EngineHomeGoesEvenWhenTheChatFolderCannot) {
  fs::create_directories(paths.chat);
  std::ofstream(account_folder()) << "not a folder";
  auto home = paths.accounts / *base::account_folder_name("abc") / "zirir-home";
  fs::create_directories(home);
  EXPECT_EQ(clear_history(paths, "abc").error(),
            "removing chat history " + account_folder().string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(home));

  fs::remove(account_folder());
  std::ofstream(home) << "not a folder";
  EXPECT_EQ(clear_history(paths, "abc").error(),
            "removing engine history " + home.string() + ": Not a directory (os error 20)");
}

TEST(Stamps, TimesAndIds) {
  using namespace std::chrono;
  // Times before the epoch clamp to 0, and microseconds truncate to whole milliseconds (1,234,567
  // µs gives 1234).
  EXPECT_EQ(millis_since_epoch(system_clock::time_point(milliseconds(-5))), 0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point(microseconds(1'234'567))), 1234);
  EXPECT_NE(new_id().value(), new_id().value());
  auto id = new_id().value();
  // Index 19 holds the variant digit, which must be 8, 9, a or b.
  EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;

  // A random source that fails is an answer, not a loop without end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 2 means the hook could not be installed. Code 0 means new_id failed with the
  // expected message, and 1 means any other outcome.
  EXPECT_EXIT(
      {
        if (!korvo::testing::fail_getrandom(EPERM)) {
          std::_Exit(2);
        }
        auto failed = new_id();
        std::_Exit(
            !failed && failed.error() == "the system's random source failed: Operation not permitted (os error 1)" ? 0
                                                                                                                   : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvo::chat_history::test
