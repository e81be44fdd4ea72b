#include "base/files.hpp"
#include "base/temp_file.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;

// Sets the umask for one test, so that modes do not depend on the caller's.
class Umask {
public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

private:
  mode_t old_;
};

TEST(WriteFileAtomic, ReplacesTheTargetThroughAPrivateTemporaryFile) {
  Umask umask(0);
  TempFolder dir;
  fs::path target = dir.path() / "settings.json";
  fs::path stem = dir.path() / "settings.json.tmp";
  std::ofstream(target) << "old contents";

  ASSERT_TRUE(base::write_file_atomic(target, stem, "new", base::StemFile::foreign, base::private_file));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(korvo::testing::names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // A new file gets 0600 too, whatever the umask allows.
  fs::path fresh = dir.path() / "fresh";
  ASSERT_TRUE(
      base::write_file_atomic(fresh, dir.path() / "fresh.tmp", "", base::StemFile::foreign, base::private_file));
  EXPECT_EQ(read_text(fresh), "");
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(WriteFileAtomic, ErrorsNameTheStepAndLeaveNoTemporaryFile) {
  TempFolder dir;
  fs::path target = dir.path() / "target";
  fs::path stem = dir.path() / "target.tmp";

  // The temporary file cannot be created.
  fs::path missing = dir.path() / "missing" / "target.tmp";
  auto created = base::write_file_atomic(target, missing, "x", base::StemFile::foreign, base::private_file);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, base::AtomicWriteError::Step::create);
  EXPECT_EQ(created.error().text(), "creating " + missing.native() + ": No such file or directory (os error 2)");

  // Writing fails half-way.
  {
    korvo::testing::FileSizeLimit limit(4096);
    auto written =
        base::write_file_atomic(target, stem, std::string(1 << 20, 'x'), base::StemFile::foreign, base::private_file);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "writing " + stem.native() + ": File too large (os error 27)");
  }
  EXPECT_TRUE(korvo::testing::names_in(dir.path()).empty());

  // The rename fails: a folder with something in it stands in the target's place.
  fs::create_directories(target / "inside");
  auto renamed = base::write_file_atomic(target, stem, "x", base::StemFile::foreign, base::private_file);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "renaming into " + target.native() + ": Is a directory (os error 21)");
  EXPECT_EQ(korvo::testing::names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(WriteFileAtomic, WhatStandsUnderTheTemporaryNameIsNeverWrittenThrough) {
  TempFolder dir;
  fs::path target = dir.path() / "settings.json";
  fs::path stem = dir.path() / "settings.tmp";
  fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "not yours";
  // Under the bare stem: a link leading outside, then a FIFO that would block an open.
  // Someone else's, they stay; the caller's own (the name earlier versions wrote
  // through), they go, a link itself and never its target.
  fs::create_symlink(outside, stem);
  ASSERT_TRUE(base::write_file_atomic(target, stem, "one", base::StemFile::foreign, base::private_file));
  EXPECT_TRUE(fs::is_symlink(stem));
  ASSERT_TRUE(base::write_file_atomic(target, stem, "two", base::StemFile::ours, base::private_file));
  EXPECT_FALSE(fs::exists(fs::symlink_status(stem)));
  ASSERT_EQ(::mkfifo(stem.c_str(), 0600), 0);
  ASSERT_TRUE(base::write_file_atomic(target, stem, "three", base::StemFile::foreign, base::private_file));
  EXPECT_TRUE(fs::is_fifo(stem));
  ASSERT_TRUE(base::write_file_atomic(target, stem, "four", base::StemFile::ours, base::private_file));

  EXPECT_EQ(read_text(outside), "not yours");
  EXPECT_EQ(read_text(target), "four");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(korvo::testing::names_in(dir.path()), (std::vector<std::string>{"outside", "settings.json"}));
}

// A writer that is killed: its temporary file stays, marked, with nobody holding it.
fs::path killed_writer(const fs::path& stem) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto file = base::TempFile::create(stem, base::private_file);
    std::string path = file ? file->path().native() : std::string();
    (void)!::write(pipe_fds[1], path.data(), path.size());
    ::_exit(0);  // no destructor runs, as under SIGKILL
  }
  ::close(pipe_fds[1]);
  std::string path(4096, '\0');
  path.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], path.data(), path.size()))));
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return path;
}

TEST(RemoveStaleTempFiles, OnlyMarkedFilesThatNoWriterHolds) {
  TempFolder dir;
  const fs::path stem = dir.path() / ".korvo-move";
  if (!korvo::testing::mark_as_temporary(dir.path())) {
    GTEST_SKIP() << "the test folder's file system keeps no user attributes";
  }
  const std::string gone = std::to_string(korvo::testing::ended_pid());
  // A writer that runs in another PID namespace: its process id means nothing here, its
  // lock is all that shows it is alive.
  const std::string unseen = stem.filename().native() + ".999999-3";
  struct Case {
    std::string name;
    bool marked;
    bool removed;
  };
  const Case cases[] = {
      {".korvo-move", true, false},                  // the bare stem: a name alone
      {".korvo-move." + gone + "-1", false, false},  // the user's own file of that form
      {".korvo-move." + gone + "-2", true, true},    // a killed writer's
      {unseen, true, false},                         // held by a live writer
      {".korvo-move.1-4", true, true},               // a killed writer's pid reused
      {".korvo-move." + gone, true, false},
      {".korvo-movex." + gone + "-1", true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / c.name) << "data";
    if (c.marked) {
      ASSERT_TRUE(korvo::testing::mark_as_temporary(dir.path() / c.name));
    }
  }
  base::Fd live(::open((dir.path() / unseen).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  // What is no regular file stays, marked or not, and a link is not followed.
  fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "data";
  ASSERT_TRUE(korvo::testing::mark_as_temporary(outside));
  fs::create_symlink(outside, dir.path() / (".korvo-move." + gone + "-5"));
  ASSERT_EQ(::mkfifo((dir.path() / (".korvo-move." + gone + "-6")).c_str(), 0600), 0);
  fs::create_directory(dir.path() / (".korvo-move." + gone + "-7"));
  ASSERT_TRUE(korvo::testing::mark_as_temporary(dir.path() / (".korvo-move." + gone + "-7")));

  // Real writers: one killed, one that runs (its file closed but not yet renamed).
  const fs::path killed = killed_writer(stem);
  ASSERT_TRUE(fs::exists(killed)) << killed;
  auto running = base::TempFile::create(stem, base::private_file);
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(korvo::testing::has_temporary_mark(running->path()));
  ASSERT_EQ(running->close(), 0);

  base::remove_stale_temp_files(stem, base::StemFile::foreign);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running->path()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / (".korvo-move." + gone + "-5")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_fifo(dir.path() / (".korvo-move." + gone + "-6")));
  EXPECT_TRUE(fs::is_directory(dir.path() / (".korvo-move." + gone + "-7")));

  // The final name carries no mark; the live writer's lock goes with it.
  const fs::path placed = dir.path() / "placed";
  ASSERT_EQ(running->rename_to(placed, true), 0);
  EXPECT_FALSE(korvo::testing::has_temporary_mark(placed));
  live.reset();
  base::remove_stale_temp_files(stem, base::StemFile::ours);
  EXPECT_FALSE(fs::exists(dir.path() / unseen));
  EXPECT_FALSE(fs::exists(stem));
}

TEST(TempFile, NamesOfTheirOwnCreatedExclusively) {
  TempFolder dir;
  fs::path stem = dir.path() / "x.tmp";
  fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "not yours";
  auto first = base::TempFile::create(stem, {0640, false});
  ASSERT_TRUE(first) << first.error();
  const std::string prefix = stem.native() + "." + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first->path().native().starts_with(prefix)) << first->path();
  EXPECT_EQ(mode_of(first->path()), 0640u);

  // The next name is taken by a link: it is not followed, and another name is used.
  auto number = std::stoul(first->path().native().substr(prefix.size()));
  fs::path taken = prefix + std::to_string(number + 1);
  fs::create_symlink(outside, taken);
  auto second = base::TempFile::create(stem, base::private_file);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->path(), first->path());
  EXPECT_NE(second->path(), taken);
  ASSERT_TRUE(base::write_all(second->fd(), "mine"));
  EXPECT_EQ(read_text(outside), "not yours");

  // Renamed into place, a file stays when it is dropped; a rename that must not replace
  // refuses a file in place, and the file goes when it is dropped.
  fs::path placed = dir.path() / "placed";
  EXPECT_EQ(second->rename_to(placed, true), 0);
  fs::path first_path = first->path();
  EXPECT_EQ(first->rename_to(placed, false), EEXIST);
  {
    auto dropped = std::move(*first);
    auto renamed = std::move(*second);
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_EQ(read_text(placed), "mine");
}

TEST(TempFile, AModeIsExactOrLessTheUmask) {
  TempFolder dir;
  struct Case {
    base::FileMode mode;
    mode_t umask;
    unsigned expected;
  };
  for (const auto& c : {Case{{0640, false}, 077, 0640}, Case{base::default_file, 077, 0600},
                        Case{base::default_file, 022, 0644}, Case{base::default_file, 0, 0666}}) {
    const mode_t old_umask = ::umask(c.umask);
    auto file = base::TempFile::create(dir.path() / "m.tmp", c.mode);
    ::umask(old_umask);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(mode_of(file->path()), c.expected) << std::oct << c.mode.bits << " " << c.umask;
  }
}

TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit) {
  TempFolder dir;
  const fs::path d = dir.path();
  std::ofstream(d / "ten") << "0123456789";
  fs::create_symlink(d / "ten", d / "link-to-ten");
  fs::create_directory(d / "folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink(d / "fifo", d / "link-to-fifo");
  // A socket that something listens on.
  base::Fd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (d / "socket").native();
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);

  using Kind = base::ReadError::Kind;
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::optional<std::string> text;  // none: fails
    Kind kind = Kind::system;
    std::string error = {};
  };
  const Case cases[] = {
      {d / "ten", 10, "0123456789"},
      {d / "link-to-ten", 10, "0123456789"},
      {d / "ten", 9, std::nullopt, Kind::too_large, "larger than 9 bytes"},
      {d / "missing", 10, std::nullopt, Kind::system, "No such file or directory (os error 2)"},
      {d / "folder", 10, std::nullopt, Kind::system, "Is a directory (os error 21)"},
      {d / "fifo", 10, std::nullopt, Kind::not_regular, "not a regular file"},
      {d / "link-to-fifo", 10, std::nullopt, Kind::not_regular, "not a regular file"},
      {d / "socket", 10, std::nullopt, Kind::not_regular, "not a regular file"},
      {"/dev/zero", 10, std::nullopt, Kind::not_regular, "not a regular file"},
  };
  for (const auto& c : cases) {
    auto read = base::read_regular_file(c.path, c.limit);
    if (c.text) {
      EXPECT_EQ(read, *c.text) << c.path;
      continue;
    }
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_EQ(read.error().text, c.error) << c.path;
  }
  EXPECT_TRUE(base::read_regular_file(d / "missing", 1).error().missing());
  EXPECT_EQ(base::larger_than(16 * 1024 * 1024), "larger than 16 MiB");

  // A copy stops at its limit too.
  auto file = base::open_regular_file(d / "ten", 10);
  ASSERT_TRUE(file);
  base::Fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(base::copy_contents(file->fd.get(), sink.get(), 9), std::unexpected(std::string("larger than 9 bytes")));
}

TEST(MakeDirs, CreatesMissingFoldersWithTheMode) {
  Umask umask(022);
  TempFolder dir;
  fs::path existing = dir.path() / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  fs::path deep = existing / "a" / "b" / "c";
  ASSERT_TRUE(base::make_dirs(deep, 0700));
  EXPECT_EQ(mode_of(existing), 0755u);  // a folder found keeps its mode
  for (const auto& made : {existing / "a", existing / "a" / "b", deep}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  // Already there: fine, and the mode is left alone.
  ASSERT_TRUE(base::make_dirs(deep, 0777));
  EXPECT_EQ(mode_of(deep), 0700u);

  // Many threads making the same tree all succeed.
  fs::path shared = dir.path() / "s1" / "s2" / "s3" / "s4";
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!base::make_dirs(shared, 0750)) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mode_of(shared), 0750u);
}

TEST(MakeDirs, Errors) {
  TempFolder dir;
  fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {file, "File exists (os error 17)"},
      {file / "below", "Not a directory (os error 20)"},
      {dir.path() / std::string("nul\0in", 6), std::string(base::nul_in_path)},
  };
  for (const auto& c : cases) {
    auto made = base::make_dirs(c.path, 0700);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error(), c.error);
  }
}

}  // namespace
}  // namespace korvo::testing
