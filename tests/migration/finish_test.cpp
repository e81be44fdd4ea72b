// Finishing a legacy folder: the checks that come before any change, the engine home's
// move, the removed files, and the device id.
#include "fixture.hpp"

#include "support/stderr_capture.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace korvo::migration::test {
namespace {

TEST(ProfileName, Table) {
  struct Case {
    std::optional<std::string> account;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "default"},
      {"Dev-Box_01", "dev-box_01"},
      {"me@host.example", "me@host.example"},
      {" \t", "default"},
      {"\u3000 Ab \u00a0", "ab"},
      {"..x", "x"},
      {".. x", "_x"},
      {"...", "default"},
      {"x..", "x"},
      {"a+b/c", "a_b_c"},
      {"\u00e9t\u00e9", "_t_"},
      {"\xf0\x9f\x98\x80", "_"},
      {std::string(100, 'A'), std::string(96, 'a')},
      {std::string(95, 'a') + "..", std::string(95, 'a')},
      {"/..", "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_profile_name(c.account), c.name) << (c.account ? *c.account : "none");
  }
}

using MoveTree = MigrationTest;

TEST_F(MoveTree, IntoAnExistingFolderTheDestinationWins) {
  auto from = root / "from";
  auto to = root / "to";
  write_text(from / "new.txt", "new");
  write_text(from / "both.txt", "source");
  write_text(from / "sub" / "new.txt", "sub new");
  write_text(from / "sub" / "both.txt", "sub source");
  write_text(from / "only" / "deep" / "f", "f");
  fs::create_symlink("/nonexistent", from / "link");
  write_text(to / "both.txt", "dest");
  write_text(to / "sub" / "both.txt", "sub dest");

  ASSERT_TRUE(move_tree(from, to));
  EXPECT_EQ(read_text(to / "new.txt"), "new");
  EXPECT_EQ(read_text(to / "both.txt"), "dest");
  EXPECT_EQ(read_text(to / "sub" / "new.txt"), "sub new");
  EXPECT_EQ(read_text(to / "only" / "deep" / "f"), "f");
  EXPECT_EQ(fs::read_symlink(to / "link"), "/nonexistent");
  EXPECT_EQ(tree(from), (std::vector<std::string>{"both.txt", "only", "only/deep", "sub", "sub/both.txt"}));

  remove_emptied_tree(from);
  EXPECT_EQ(tree(from), (std::vector<std::string>{"both.txt", "sub", "sub/both.txt"}));
}

TEST_F(MoveTree, PlainFileInTheDestinationsPlace) {
  write_text(root / "from" / "f", "x");
  write_text(root / "to", "file");
  auto r = move_tree(root / "from", root / "to");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "creating " + (root / "to").string() + ": File exists (os error 17)");
  EXPECT_TRUE(fs::exists(root / "from" / "f"));
}

TEST_F(MoveTree, MissingSource) {
  auto r = move_tree(root / "none", root / "to");
  EXPECT_EQ(r.error(), "reading " + (root / "none").string() + ": No such file or directory (os error 2)");
}

TEST_F(MoveTree, ARunAgainRemovesOnlyWhatAKilledCopyLeft) {
  auto from = root / "from";
  auto to = root / "to";
  write_text(from / "f", "moved");
  // The user's own files under the copies' names, and one that a killed copy left.
  write_text(to / ".korvo-move", "mine");
  write_text(to / ".korvo-move.999999-1", "mine too");
  write_text(to / ".korvo-move.999999-2", "half a copy");
  if (!korvo::testing::mark_as_temporary(to / ".korvo-move.999999-2")) {
    GTEST_SKIP() << "the test folder's file system keeps no user attributes";
  }
  ASSERT_TRUE(move_tree(from, to));
  EXPECT_EQ(tree(to), (std::vector<std::string>{".korvo-move", ".korvo-move.999999-1", "f"}));
  EXPECT_EQ(read_text(to / ".korvo-move"), "mine");
  EXPECT_EQ(read_text(to / ".korvo-move.999999-1"), "mine too");
}

// Another file system than the test folder's, for moves that a rename cannot do.
std::optional<fs::path> other_file_system(const fs::path& than) {
  struct stat a{}, b{};
  if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    return std::nullopt;
  }
  std::string pattern = "/dev/shm/kt-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::nullopt;
  }
  return fs::path(pattern);
}

TEST_F(MoveTree, AcrossFileSystemsCopiesWithTheModeAndRemovesTheSource) {
  auto other = other_file_system(root);
  if (!other) {
    GTEST_SKIP() << "no second writable file system";
  }
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{*other};
  auto from = *other / "home";
  write_text(from / "secret", "token");
  fs::permissions(from / "secret", fs::perms::owner_read | fs::perms::owner_write);
  write_text(from / "sub" / "script", "#!/bin/sh\n");
  fs::permissions(from / "sub" / "script", fs::perms::owner_all | fs::perms::group_read);

  ASSERT_TRUE(move_tree(from, root / "to"));
  EXPECT_EQ(read_text(root / "to" / "secret"), "token");
  EXPECT_EQ(mode_of(root / "to" / "secret"), 0600u);
  EXPECT_EQ(mode_of(root / "to" / "sub" / "script"), 0740u);
  EXPECT_EQ(tree(from), (std::vector<std::string>{"sub"}));
}

// A tree of the other file system, removed at the end of the test.
class OtherFileSystemTree {
public:
  explicit OtherFileSystemTree(const fs::path& than) : path_(other_file_system(than)) {}
  ~OtherFileSystemTree() {
    if (path_) {
      std::error_code ec;
      fs::remove_all(*path_, ec);
    }
  }
  const std::optional<fs::path>& path() const { return path_; }

private:
  std::optional<fs::path> path_;
};

TEST_F(MoveTree, AcrossFileSystemsAHalfCopyNeverTakesTheFinalName) {
  OtherFileSystemTree other(root);
  if (!other.path()) {
    GTEST_SKIP() << "no second writable file system";
  }
  auto from = *other.path() / "home";
  const std::string content(1 << 20, 'c');
  write_text(from / "deep" / "big", content);
  auto to = root / "to";

  // The copy fails half-way (as on a full disk): nothing takes the final name, no
  // temporary file stays, and the source is whole.
  {
    korvo::testing::FileSizeLimit limit(64 * 1024);
    EXPECT_EQ(move_tree(from, to),
              std::unexpected("copying " + (from / "deep" / "big").string() + ": File too large (os error 27)"));
  }
  EXPECT_EQ(tree(to), std::vector<std::string>{"deep"});
  EXPECT_EQ(read_text(from / "deep" / "big"), content);

  // Run again, the move completes.
  ASSERT_TRUE(move_tree(from, to));
  EXPECT_EQ(read_text(to / "deep" / "big"), content);
  EXPECT_EQ(tree(from), std::vector<std::string>{"deep"});
}

TEST_F(MoveTree, AcrossFileSystemsWhatIsNoFileIsNeitherOpenedNorFollowed) {
  OtherFileSystemTree other(root);
  if (!other.path()) {
    GTEST_SKIP() << "no second writable file system";
  }
  auto from = *other.path() / "home";
  auto to = root / "to";
  fs::create_directories(from);
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", from / "device");
  write_text(*other.path() / "elsewhere", "linked");
  fs::create_symlink(*other.path() / "elsewhere", from / "to-file");
  // A link at a final name that leads nowhere yet: the copy must not create its target.
  write_text(from / "planted", "source");
  fs::create_directories(to);
  fs::create_symlink(root / "outside", to / "planted");

  korvo::testing::StderrCapture capture;
  ASSERT_TRUE(move_tree(from, to));
  // A FIFO would have blocked the copy, a device might never end it: they stay behind.
  EXPECT_EQ(tree(from), (std::vector<std::string>{"device", "pipe", "planted"}));
  std::vector<std::string> lines;
  std::istringstream said(capture.text());
  for (std::string line; std::getline(said, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "migration: " + (from / "device").string() + " is not a regular file and stays where it is",
                       "migration: " + (from / "pipe").string() + " is not a regular file and stays where it is",
                   }));
  EXPECT_EQ(tree(to), (std::vector<std::string>{"planted", "to-file"}));
  EXPECT_EQ(read_text(to / "to-file"), "linked");
  EXPECT_TRUE(fs::is_symlink(to / "planted"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "outside")));
}

class Finish : public MigrationTest {
public:
  void SetUp() override {
    MigrationTest::SetUp();
    write_text(paths.korvo / "config.toml", "[cli]\nworkspace_slug = \"acme\"\n");
    write_text(paths.korvo / "credentials.toml", "secret");
    write_text(paths.model_token, "token");
    write_text(paths.managed / "device-id", "id");
    write_text(paths.korvo / "data" / "runners" / "r1" / "credentials.toml", "r1");
    fs::create_directories(paths.korvo / "data" / "runners" / "r2");
  }

  std::expected<LegacyFinishResult, std::string> finish(const fs::path& dir, std::string_view account = "abc",
                                                        std::optional<std::string_view> daemon_account = {}) {
    return finish_legacy_folder(dir, account, daemon_account, paths, dirs);
  }

  fs::path target(std::string_view profile = "default") const { return dirs.data / "engine" / profile / "zirir-home"; }
};

TEST_F(Finish, MovesTheEngineHomeAndRemovesTheFilesInOrder) {
  write_text(engine_home() / "config.toml", "old layout");
  write_text(engine_home() / "profile" / "state", "s");
  // A folder reached through a link: the removed paths still name the canonical folder.
  fs::create_directory_symlink(paths.korvo, root / "via-link");

  auto r = finish(root / "via-link", "abc", "Dev-Box_01");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->engine_home_moved_to, target("dev-box_01"));
  EXPECT_EQ(r->removed,
            (std::vector<fs::path>{paths.korvo / "config.toml", paths.korvo / "credentials.toml", paths.model_token,
                                   paths.korvo / "data" / "runners" / "r1" / "credentials.toml",
                                   paths.managed / "device-id"}));
  EXPECT_FALSE(fs::exists(engine_home()));
  EXPECT_EQ(tree(target("dev-box_01")), (std::vector<std::string>{"profile", "profile/state"}));
  EXPECT_EQ(mode_of(target("dev-box_01")), 0700u);
  EXPECT_EQ(mode_of(target("dev-box_01").parent_path()), 0700u);
  EXPECT_EQ(*to_json(*r), R"({"engine_home_moved_to":")" + target("dev-box_01").string() + R"(","removed":[")" +
                              (paths.korvo / "config.toml").string() + R"(",")" +
                              (paths.korvo / "credentials.toml").string() + R"(",")" + paths.model_token.string() +
                              R"(",")" + (paths.korvo / "data/runners/r1/credentials.toml").string() + R"(",")" +
                              (paths.managed / "device-id").string() + R"("]})");

  // A second call passes the checks and finds nothing left to do.
  auto again = finish(paths.korvo);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, LegacyFinishResult{});
  EXPECT_EQ(*to_json(*again), R"({"engine_home_moved_to":null,"removed":[]})");
}

TEST_F(Finish, OneOfTwoFoldersKeepsTheDeviceId) {
  write_text(paths.korvo / "second" / "config.toml", "");
  // The scan after the removals does not block on a FIFO in another folder.
  fs::create_directories(paths.korvo / "fifo");
  ASSERT_EQ(::mkfifo((paths.korvo / "fifo" / "config.toml").c_str(), 0600), 0);
  auto r = finish(paths.korvo / "second");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->engine_home_moved_to);
  EXPECT_EQ(r->removed, (std::vector<fs::path>{paths.korvo / "second" / "config.toml", paths.model_token}));
  EXPECT_TRUE(fs::exists(paths.managed / "device-id"));
  EXPECT_TRUE(fs::exists(paths.korvo / "credentials.toml"));
}

TEST_F(Finish, ExistingTargetTakesOnlyWhatItLacks) {
  write_text(engine_home() / "config.toml", "old layout");
  write_text(engine_home() / "new", "n");
  write_text(engine_home() / "both", "home");
  write_text(engine_home() / "sub" / "both", "home");
  write_text(engine_home() / "empty-after" / "f", "f");
  write_text(target() / "both", "target");
  write_text(target() / "sub" / "both", "target");

  auto r = finish(paths.korvo);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->engine_home_moved_to, target());
  EXPECT_EQ(tree(engine_home()), (std::vector<std::string>{"both", "sub", "sub/both"}));
  EXPECT_EQ(tree(target()),
            (std::vector<std::string>{"both", "empty-after", "empty-after/f", "new", "sub", "sub/both"}));
  EXPECT_EQ(read_text(target() / "both"), "target");
}

TEST_F(Finish, PlainFileInTheTargetsPlace) {
  write_text(engine_home() / "config.toml", "old layout");
  write_text(engine_home() / "f", "f");
  write_text(target(), "file");
  auto r = finish(paths.korvo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "creating " + target().string() + ": File exists (os error 17)");
  EXPECT_EQ(tree(engine_home()), std::vector<std::string>{"f"});
  EXPECT_TRUE(fs::exists(paths.korvo / "credentials.toml"));
}

TEST_F(Finish, CredentialsFolderStopsTheRemovals) {
  fs::remove(paths.korvo / "credentials.toml");
  fs::create_directories(paths.korvo / "credentials.toml");
  write_text(engine_home() / "f", "f");
  auto r = finish(paths.korvo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "removing " + (paths.korvo / "credentials.toml").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(target() / "f")) << "the engine home moved before";
  EXPECT_FALSE(fs::exists(paths.korvo / "config.toml"));
  EXPECT_TRUE(fs::exists(paths.model_token));
}

TEST_F(Finish, RefusedBeforeAnythingIsTouched) {
  write_text(engine_home() / "f", "f");
  write_text(root / "outside" / "config.toml", "");
  write_text(root / "outside" / "credentials.toml", "keep");
  fs::create_directory_symlink(root / "outside", paths.korvo / "escape");
  fs::create_directories(paths.korvo / "a" / "b");
  struct Case {
    fs::path dir;
    std::string account;
    std::string error;
  };
  const Case cases[] = {
      {paths.korvo / "a" / "b", "abc", (paths.korvo / "a" / "b").string() + " is not a legacy Korvo tree"},
      {paths.korvo / "escape", "abc", (paths.korvo / "escape").string() + " is not a legacy Korvo tree"},
      {paths.korvo / "a" / ".." / ".." / "korvo" / "escape" / "..", "abc",
       (paths.korvo / "a/../../korvo/escape/..").string() + " is not a legacy Korvo tree"},
      {paths.korvo / "none", "abc",
       "legacy tree " + (paths.korvo / "none").string() + ": No such file or directory (os error 2)"},
      {paths.korvo, " ", "a signed-in account is required"},
  };
  auto before = tree(root);
  for (const auto& c : cases) {
    auto r = finish(c.dir, c.account);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(tree(root), before);
  }
}

TEST_F(Finish, MissingRoot) {
  fs::remove_all(paths.korvo);
  write_text(root / "elsewhere" / "config.toml", "");
  auto r = finish(root / "elsewhere");
  EXPECT_EQ(r.error(), "legacy tree root: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "config.toml"));
}

TEST_F(Finish, RunnerEntryLeadingOutsideIsLeftAlone) {
  write_text(root / "outside" / "credentials.toml", "keep");
  fs::create_directory_symlink(root / "outside", paths.korvo / "data" / "runners" / "away");
  write_text(paths.korvo / "data" / "runners" / "plain-file", "x");
  fs::create_directory_symlink(paths.korvo / "data" / "runners" / "r1", paths.korvo / "data" / "runners" / "inside");
  auto r = finish(paths.korvo);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(root / "outside" / "credentials.toml"), "keep");
  EXPECT_FALSE(fs::exists(paths.korvo / "data" / "runners" / "r1" / "credentials.toml"));
  EXPECT_EQ(std::count_if(r->removed.begin(), r->removed.end(),
                          [](const fs::path& p) { return p.filename() == "credentials.toml"; }),
            2);

  // A runners folder that is itself a link out of the tree gives nothing to remove.
  fs::remove_all(paths.korvo / "data");
  fs::create_directories(paths.korvo / "data");
  write_text(root / "other" / "r" / "credentials.toml", "keep");
  fs::create_directory_symlink(root / "other", paths.korvo / "data" / "runners");
  ASSERT_TRUE(finish(paths.korvo));
  EXPECT_EQ(read_text(root / "other" / "r" / "credentials.toml"), "keep");
}

}  // namespace
}  // namespace korvo::migration::test
