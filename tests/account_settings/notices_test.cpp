// The notice and runner id rules, the normalisation, and the mode and notice commands'
// work behind the page.
#include "fixture.hpp"

namespace korvo::account_settings::test {
namespace {

TEST(Rules, NoticeText) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The 4096-byte limit counts the text as given, blanks included, while the content test looks
  // past them: a text needs something besides white space, with no-break and ideographic spaces
  // counting as white space, and a NUL byte anywhere refuses it.
  const Case cases[] = {
      {std::string(4096, 'a'), true},
      {" " + std::string(4095, 'a') + " ", false},  // counted with its blanks
      {" a ", true},
      {"", false},
      {" \t\r\n", false},
      {"\u00a0\u3000", false},
      {std::string("a\0b", 3), false},
      {std::string(" \0", 2) + "a", false},
      {"\u00e9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_notice_text(c.text), c.valid) << c.text.size();
  }
}

// A runner id is 1 to 64 bytes of ASCII letters, digits, underscore and hyphen; a dot, a blank or
// any non-ASCII byte refuses it.
TEST(Rules, RunnerId) {
  EXPECT_TRUE(valid_runner_id(std::string(64, 'x')));
  EXPECT_TRUE(valid_runner_id("Az09_-"));
  for (std::string bad :
       {std::string(65, 'x'), std::string(), std::string("a.b"), std::string("a b"), std::string("\u00e9")}) {
    EXPECT_FALSE(valid_runner_id(bad)) << bad;
  }
}

// Fixed workspace and project values let each case vary only the field it tests; the fields go
// workspace, project, path for folders and runner, workspace, project for pods.
LegacyFolderNotice folder(std::string path, std::string workspace = "w") { return {std::move(workspace), "p", path}; }
PodMemberNotice pod(std::string runner) { return {std::move(runner), "w", "p"}; }

TEST(Normalize, DismissedKeys) {
  AccountSettings s;
  // A repeated key keeps its first place, the empty key is dropped, and keys are compared
  // untrimmed, so " b" stays beside "b".
  s.dismissed = {"b", "a", "b", "", "a", " b"};
  normalize(s);
  EXPECT_EQ(s.dismissed, (std::vector<std::string>{"b", "a", " b"}));

  AccountSettings many;
  // 513 keys against a cap of 512: the oldest, k0, is dropped and k1 through k512 remain in order.
  for (int i = 0; i < 513; ++i) {
    many.dismissed.push_back("k" + std::to_string(i));
  }
  normalize(many);
  ASSERT_EQ(many.dismissed.size(), 512u);
  EXPECT_EQ(many.dismissed.front(), "k1");
  EXPECT_EQ(many.dismissed.back(), "k512");
}

TEST(Normalize, Notices) {
  AccountSettings s;
  s.chat_approval_modes = {{"bad id", "nonsense"}};
  s.dismissed = {"folder:/gone", "pod:r2", "unrelated"};
  // Traced: /gone goes because folder:/gone is dismissed, the second /a because the path seen
  // first wins, /c because its workspace is blank; " /b " keeps its blanks and the 4090-byte path
  // is kept.
  s.notices.legacy_folders = {folder("/a", "first"), folder("/gone"),   folder("/a", "second"),
                              folder(" /b "),        folder("/c", " "), folder(std::string(4090, 'x'))};
  // Among pods, r2 is dismissed, the second r1 is a duplicate, and the 65-byte and dotted ids fail
  // the runner id rule, leaving r1 and the 64-byte id.
  s.notices.pod_member_projects = {
      pod("r1"), pod("r2"), pod("r1"), pod(std::string(65, 'r')), pod("r.3"), pod(std::string(64, 'r'))};
  normalize(s);
  EXPECT_EQ(s.notices.legacy_folders,
            (std::vector<LegacyFolderNotice>{folder("/a", "first"), folder(" /b "), folder(std::string(4090, 'x'))}));
  EXPECT_EQ(s.notices.pod_member_projects, (std::vector<PodMemberNotice>{pod("r1"), pod(std::string(64, 'r'))}));
  // Dismissed keys stay even when no notice matches them, including one whose notice was just
  // dropped.
  EXPECT_EQ(s.dismissed, (std::vector<std::string>{"folder:/gone", "pod:r2", "unrelated"}));
  EXPECT_EQ(s.chat_approval_modes.size(), 1u) << "the modes are left alone";

  AccountSettings again = s;
  normalize(again);
  EXPECT_EQ(again, s);
}

// Unlike the dismissed keys, which keep their newest 512, each notice list keeps its first 64
// entries: 70 go in, and /f63 and r63 are the last kept.
TEST(Normalize, ListsKeepTheirFirst64) {
  AccountSettings s;
  for (int i = 0; i < 70; ++i) {
    s.notices.legacy_folders.push_back(folder("/f" + std::to_string(i)));
    s.notices.pod_member_projects.push_back(pod("r" + std::to_string(i)));
  }
  normalize(s);
  ASSERT_EQ(s.notices.legacy_folders.size(), 64u);
  ASSERT_EQ(s.notices.pod_member_projects.size(), 64u);
  EXPECT_EQ(s.notices.legacy_folders.back().path, "/f63");
  EXPECT_EQ(s.notices.pod_member_projects.back().runner_id, "r63");
}

TEST(PageResult, CompactWithEveryMember) {
  // Even an empty state gives every member, compact and in the order notices, dismissed; a notice
  // state carries no approval modes.
  EXPECT_EQ(to_page_result({}), R"({"notices":{"legacy_folders":[],"pod_member_projects":[]},"dismissed":[]})");
  NoticeState s{.notices = {.legacy_folders = {folder("/a\"")}, .pod_member_projects = {pod("r")}}, .dismissed = {"k"}};
  EXPECT_EQ(to_page_result(s),
            R"({"notices":{"legacy_folders":[{"workspace":"w","project":"p","path":"/a\""}],)"
            R"("pod_member_projects":[{"runner_id":"r","workspace":"w","project":"p"}]},"dismissed":["k"]})");
}

using ApprovalModesTest = SettingsTest;

TEST_F(ApprovalModesTest, SavesMergeAndLoadsAnswerTheValidOnes) {
  EXPECT_EQ(approval_modes(paths, "abc")->text, "{}");
  EXPECT_FALSE(fs::exists(paths.managed));
  ASSERT_TRUE(save_approval_modes(paths, "abc", {}));
  EXPECT_TRUE(fs::exists(file())) << "an empty save still writes the file";
  // Each save merges into what is stored: the third save replaces a and adds the 64-byte id, and
  // the answer lists keys sorted, a, b, then the x id.
  ASSERT_TRUE(save_approval_modes(paths, "abc", {{"b", "workspace"}, {"a", "ask"}}));
  ASSERT_TRUE(save_approval_modes(paths, "abc", {{"a", "full_access"}, {std::string(64, 'x'), "ask"}}));
  EXPECT_EQ(approval_modes(paths, "abc")->text,
            R"({"a":"full_access","b":"workspace",")" + std::string(64, 'x') + R"(":"ask"})");

  // Entries written by other means stay stored and out of the answer.
  write_text(file(), R"({"chat_approval_modes": {"a": "ask", "bad id": "ask", "c": "Ask"}})");
  // Only entries with a valid id and an exactly matching mode are answered, so "bad id" and "Ask"
  // are left out; a later save keeps them, giving a, bad id, c and d.
  EXPECT_EQ(approval_modes(paths, "abc")->text, R"({"a":"ask"})");
  ASSERT_TRUE(save_approval_modes(paths, "abc", {{"d", "ask"}}));
  EXPECT_EQ(load(paths.managed, "abc")->chat_approval_modes.size(), 4u);
}

TEST_F(ApprovalModesTest, RefusedSavesLeaveTheFileByteIdentical) {
  ApprovalModes stored;
  for (int i = 0; i < 32; ++i) {
    stored.emplace("r" + std::to_string(i), "ask");
  }
  ASSERT_TRUE(save_approval_modes(paths, "abc", stored));
  const std::string before = read_text(file());
  struct Case {
    ApprovalModes modes;
    std::string error;
  };
  // Every refused save writes nothing at all; replacing r0 while adding new still makes 33
  // distinct runners, one past the 32 stored.
  const Case cases[] = {
      {{{"a b", "ask"}}, "invalid runner id a b"},
      {{{std::string(65, 'x'), "ask"}}, "invalid runner id " + std::string(65, 'x')},
      {{{"r0", "Ask"}}, "unknown approval mode Ask"},
      // Key order decides: the bad mode of "a" comes before the bad key "b c".
      {{{"b c", "ask"}, {"a", "never"}}, "unknown approval mode never"},
      {{{"r0", "workspace"}, {"new", "ask"}}, "too many runners"},
  };
  for (const auto& c : cases) {
    auto r = save_approval_modes(paths, "abc", c.modes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_text(file()), before);
  }
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
  // Replacing the mode of one of the 32 is no new runner.
  EXPECT_TRUE(save_approval_modes(paths, "abc", {{"r31", "full_access"}}));
}

using NoticeCommands = SettingsTest;

TEST_F(NoticeCommands, RecordDismissAndLoad) {
  auto empty = load_notices(paths, "abc");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NoticeState{});
  EXPECT_FALSE(fs::exists(paths.managed));

  ASSERT_TRUE(record_notices(paths, "abc", {}));
  EXPECT_TRUE(fs::exists(file()));

  Notices first{.legacy_folders = {folder("/a", "stored")}, .pod_member_projects = {pod("r1")}};
  ASSERT_TRUE(record_notices(paths, "abc", first));
  Notices second{.legacy_folders = {folder("/a", "later"), folder("/b"), folder("/b", "again")},
                 .pod_member_projects = {pod("r1"), pod("bad id")}};
  // Stored notices win over new ones with the same path or runner: /a keeps workspace stored, the
  // second /b and r1 are duplicates, and bad id fails the id rule.
  auto recorded = record_notices(paths, "abc", second);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->notices.legacy_folders, (std::vector<LegacyFolderNotice>{folder("/a", "stored"), folder("/b")}));
  EXPECT_EQ(recorded->notices.pod_member_projects, std::vector<PodMemberNotice>{pod("r1")});

  // The doubled key is recorded once, folder:/a removes its stored notice, and elsewhere is kept
  // though no notice has that key.
  auto dismissed = dismiss_notices(paths, "abc", {"folder:/a", "elsewhere", "folder:/a"});
  ASSERT_TRUE(dismissed);
  EXPECT_EQ(dismissed->notices.legacy_folders, std::vector<LegacyFolderNotice>{folder("/b")});
  EXPECT_EQ(dismissed->dismissed, (std::vector<std::string>{"folder:/a", "elsewhere"}));
  // Dismissing again moves nothing; recording a dismissed notice shows nothing.
  ASSERT_TRUE(dismiss_notices(paths, "abc", {"folder:/a"}));
  auto hidden = record_notices(paths, "abc", {.legacy_folders = {folder("/a")}});
  EXPECT_EQ(hidden->dismissed, (std::vector<std::string>{"folder:/a", "elsewhere"}));
  EXPECT_EQ(hidden->notices.legacy_folders, std::vector<LegacyFolderNotice>{folder("/b")});
  EXPECT_EQ(*load_notices(paths, "abc"), *hidden);
}

TEST_F(NoticeCommands, LoadNormalisesWithoutWriting) {
  // /x is hidden by its dismissed key and /y has an empty workspace, so no folder is left; the
  // doubled key comes back once while the file keeps both.
  const std::string text =
      R"({"notices": {"legacy_folders": [{"workspace": "w", "project": "p", "path": "/x"},)"
      R"( {"workspace": "", "project": "p", "path": "/y"}]}, "dismissed": ["folder:/x", "folder:/x"]})";
  write_text(file(), text);
  auto state = load_notices(paths, "abc");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->notices.legacy_folders.empty());
  EXPECT_EQ(state->dismissed, std::vector<std::string>{"folder:/x"});
  EXPECT_EQ(read_text(file()), text);
}

// With 64 folders stored the cap keeps the first 64, so a new one is neither returned nor written.
TEST_F(NoticeCommands, FullListTakesNoMore) {
  Notices full;
  for (int i = 0; i < 64; ++i) {
    full.legacy_folders.push_back(folder("/f" + std::to_string(i)));
  }
  ASSERT_TRUE(record_notices(paths, "abc", full));
  auto more = record_notices(paths, "abc", {.legacy_folders = {folder("/new")}});
  ASSERT_TRUE(more);
  EXPECT_EQ(more->notices.legacy_folders.size(), 64u);
  EXPECT_EQ(read_text(file()).find("/new"), std::string::npos);
}

TEST_F(NoticeCommands, DismissChecksEveryKeyBeforeTheAccount) {
  struct Case {
    std::vector<std::string> keys;
    std::string error;
  };
  // Each bad key is quoted in the error with NUL, quote and control bytes escaped; the keys fail
  // for being empty, blank, holding a NUL or exceeding 4096 bytes.
  const Case cases[] = {
      {{"ok", ""}, "invalid notice key \"\""},
      {{" \t"}, "invalid notice key \" \\t\""},
      {{std::string("a\0\"", 3)}, "invalid notice key \"a\\0\\\"\""},
      {{std::string(4097, 'k')}, "invalid notice key \"" + std::string(4097, 'k') + "\""},
      // Every space separator but the blank is shown by its code point, so that the key
      // does not read as empty; other white space keeps its escape.
      {{"\u00a0\u1680\u2000\u2005\u200a\u202f\u205f\u3000 \u0085\u2028\u2029\v"},
       "invalid notice key \"\\u{a0}\\u{1680}\\u{2000}\\u{2005}\\u{200a}\\u{202f}\\u{205f}\\u{3000} "
       "\\u{85}\\u{2028}\\u{2029}\\u{b}\""},
      {{std::string("\u00e9\u00a0x\0", 6)}, "invalid notice key \"\u00e9\\u{a0}x\\0\""},
  };
  for (const auto& c : cases) {
    // Each bad key fails even with no account, so the keys are checked before the account is.
    for (std::string_view account : {"abc", ""}) {
      auto r = dismiss_notices(paths, account, c.keys);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(paths.managed));
  EXPECT_EQ(dismiss_notices(paths, " ", {"k"}).error(), "a signed-in account is required");
  EXPECT_EQ(record_notices(paths, "", {}).error(), "a signed-in account is required");
  EXPECT_EQ(load_notices(paths, "").error(), "a signed-in account is required");
}

TEST_F(NoticeCommands, UnparsableFileGivesWayAndItsModesAreGone) {
  // A number where the list of keys belongs makes the whole file unusable, so the command starts
  // from the empty state and the modes the file held are no longer answered.
  write_text(file(), R"({"chat_approval_modes": {"r": "ask"}, "dismissed": 5})");
  auto state = dismiss_notices(paths, "abc", {});
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, NoticeState{});
  EXPECT_EQ(approval_modes(paths, "abc")->text, "{}");
}

}  // namespace
}  // namespace korvo::account_settings::test
