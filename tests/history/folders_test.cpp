// Account folders, private modes, tree removal and work folders.
#include "fixture.hpp"

#include "base/files.hpp"

#include <atomic>
#include <fstream>
#include <thread>

namespace korvo::chat_history::test {
namespace {

// Creates or truncates the file, leaving the one byte "x".
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

using RemoveTree = HistoryTest;

// A path that does not exist counts as removed, and none of its parents may be created.
TEST_F(RemoveTree, MissingPathIsRemovedAndNothingIsCreated) {
  EXPECT_TRUE(remove_tree(root / "none" / "deeper", "chat history"));
  EXPECT_TRUE(tree(root).empty());
}

// The tree holds nested folders, files, a link to a folder outside it, a link to a file outside it
// and a dangling link. Removal deletes the links themselves and nothing they point to.
TEST_F(RemoveTree, RemovesEverythingBelowButFollowsNoLink) {
  auto outside = root / "outside";
  fs::create_directories(outside / "keep");
  touch(outside / "keep" / "file");
  auto doomed = root / "doomed";
  fs::create_directories(doomed / "a" / "b" / "c");
  touch(doomed / "a" / "b" / "c" / "f");
  touch(doomed / "top");
  fs::create_directory_symlink(outside, doomed / "a" / "dir-link");
  fs::create_symlink(outside / "keep" / "file", doomed / "a" / "b" / "file-link");
  fs::create_symlink(root / "nowhere", doomed / "dangling");

  ASSERT_TRUE(remove_tree(doomed, "chat history"));
  // symlink_status is used so that a leftover link, even a dangling one, would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(doomed)));
  EXPECT_TRUE(fs::exists(outside / "keep" / "file"));
}

// When the path itself is a link to a folder, only the link goes; the target and its contents
// stay.
TEST_F(RemoveTree, LinkInThePlaceOfTheFolderIsRemovedAlone) {
  fs::create_directories(root / "target" / "inner");
  fs::create_directory_symlink(root / "target", root / "link");
  ASSERT_TRUE(remove_tree(root / "link", "engine history"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_TRUE(fs::exists(root / "target" / "inner"));
}

// A plain file given as the tree fails with ENOTDIR. The message carries the label and the path,
// and the file is kept.
TEST_F(RemoveTree, PlainFileIsNotAFolder) {
  touch(root / "file");
  auto r = remove_tree(root / "file", "chat history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "removing chat history " + (root / "file").string() + ": Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(root / "file"));
}

// A folder with read and execute but no write lets its entries be listed but not deleted. Removal
// stops with EACCES, reported for the top path, and the file inside survives. The test is skipped
// when privileged, since the mode would not stop such a process.
TEST_F(RemoveTree, StopsAtAFolderItMayNotChange) {
  SKIP_IF_PRIVILEGED();
  fs::create_directories(root / "t" / "locked");
  touch(root / "t" / "locked" / "f");
  fs::permissions(root / "t" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = remove_tree(root / "t", "engine history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "removing engine history " + (root / "t").string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(root / "t" / "locked" / "f"));
}

// Existing paths get 0700 and 0600. A missing path makes the calls fail silently, without throwing
// and without creating anything.
TEST_F(HistoryTest, PrivateModesAndTheirIgnoredFailures) {
  fs::create_directory(root / "d");
  touch(root / "f");
  set_dir_private(root / "d");
  set_file_private(root / "f");
  EXPECT_EQ(mode_of(root / "d"), 0700u);
  EXPECT_EQ(mode_of(root / "f"), 0600u);

  set_dir_private(root / "missing");
  set_file_private(root / "missing");
  // A NUL would otherwise cut the path to "f" and change that file.
  fs::permissions(root / "f", fs::perms::owner_all);
  set_file_private(fs::path((root / "f").string() + std::string(1, '\0') + "x"));
  EXPECT_EQ(mode_of(root / "f"), 0700u);
  // Only d and f exist: nothing was made for the missing path or the path with the NUL.
  EXPECT_EQ(tree(root).size(), 2u);
}

// ---------------------------------------------------------------------------------------

TEST(PathComponent, OnlyLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"ws1", ""},
      {"A-b_9", ""},
      {std::string(300, 'x'), ""},
      {"", R"(invalid path component "")"},
      {".", R"(invalid path component ".")"},
      {"..", R"(invalid path component "..")"},
      {"a.b", R"(invalid path component "a.b")"},
      {"a/b", R"(invalid path component "a/b")"},
      {"a b", R"(invalid path component "a b")"},
      {"caf\xc3\xa9", "invalid path component \"caf\xc3\xa9\""},
      {"q\"b\\s", R"(invalid path component "q\"b\\s")"},
      {std::string("t\tr\rn\nz\0", 8), R"(invalid path component "t\tr\rn\nz\0")"},
      {"bell\x07", R"(invalid path component "bell\u{7}")"},
      {"del\x7f", R"(invalid path component "del\u{7f}")"},
      {"rtl\xe2\x80\xae", R"(invalid path component "rtl\u{202e}")"},
      {"bad\xff", "invalid path component \"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    auto r = check_path_component(c.name);
    if (c.error.empty()) {
      EXPECT_EQ(r, c.name);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Valid UTF-8 is kept. A lone 0xff gives one U+FFFD, and a sequence cut off at the end gives one.
// A surrogate's three bytes give three, and the overlong two-byte form gives two.
TEST(PathText, NotUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"/home/caf\xc3\xa9", "/home/caf\xc3\xa9"},
      {"/a\xff"
       "b",
       "/a" + fffd + "b"},
      {"/cut\xe2\x82", "/cut" + fffd},
      {"/\xed\xa0\x80", "/" + fffd + fffd + fffd},  // a surrogate's encoding
      {"/\xf0\x9f\x98x", "/" + fffd + "x"},
      {"/\xc0\xaf", "/" + fffd + fffd},  // an overlong "/"
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base::path_text(fs::path(bytes)), text);
  }
}

using WorkDir = HistoryTest;

// The leaf and the account folder get 0700, while the workdirs folder in between keeps the default
// mode under the process umask. A second call returns the same path.
TEST_F(WorkDir, MadeUnderTheAccountFolderWithPrivateModes) {
  auto dir = work_dir(paths.chat, "abc", "ws1", "main");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, paths.chat / "abc-e71fa2190541574b" / "workdirs" / "ws1" / "main");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(account_folder()), 0700u);
  EXPECT_EQ(
      mode_of(account_folder() / "workdirs") & 0777, 0777u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  EXPECT_EQ(work_dir(paths.chat, "abc", "ws1", "main"), dir);
}

// Every case is refused before any folder is made, so root stays empty. A blank account is
// reported even when the other two parts are also invalid.
TEST_F(WorkDir, RefusesBeforeCreatingAnything) {
  struct Case {
    std::string account, workspace, project, error;
  };
  const Case cases[] = {
      {"abc", "", "main", R"(invalid path component "")"},
      {"abc", "ws1", "..", R"(invalid path component "..")"},
      {"abc", "a/b", "c d", R"(invalid path component "a/b")"},
      {" \t", "..", "..", "a signed-in account is required"},
  };
  for (const auto& c : cases) {
    auto r = work_dir(paths.chat, c.account, c.workspace, c.project);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(tree(root).empty());
}

// A file named workdirs blocks the path. The ENOTDIR error names the full target folder, not the
// file.
TEST_F(WorkDir, PlainFileInTheWay) {
  fs::create_directories(account_folder());
  touch(account_folder() / "workdirs");
  auto r = work_dir(paths.chat, "abc", "ws1", "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "creating " + (account_folder() / "workdirs" / "ws1" / "main").string() +
                           ": Not a directory (os error 20)");
}

// Eight threads make the same folder at once. A folder that another thread created first must not
// count as a failure, so all eight succeed.
TEST_F(WorkDir, ConcurrentCallsForOneFolderAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { ok += work_dir(paths.chat, "abc", "ws1", "main").has_value(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok, 8);
}

}  // namespace
}  // namespace korvo::chat_history::test
