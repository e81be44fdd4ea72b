#include "base/files.hpp"
#include "base/temp_file.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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

  ASSERT_TRUE(base::write_file_atomic(target, stem, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(korvo::testing::names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // A new file gets 0600 too, whatever the umask allows.
  fs::path fresh = dir.path() / "fresh";
  ASSERT_TRUE(base::write_file_atomic(fresh, dir.path() / "fresh.tmp", ""));
  EXPECT_EQ(read_text(fresh), "");
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(WriteFileAtomic, ErrorsNameTheStepAndLeaveNoTemporaryFile) {
  TempFolder dir;
  fs::path target = dir.path() / "target";
  fs::path stem = dir.path() / "target.tmp";

  // The temporary file cannot be created.
  fs::path missing = dir.path() / "missing" / "target.tmp";
  auto created = base::write_file_atomic(target, missing, "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, base::AtomicWriteError::Step::create);
  EXPECT_EQ(created.error().text(), "creating " + missing.native() + ": No such file or directory (os error 2)");

  // Writing fails half-way.
  {
    korvo::testing::FileSizeLimit limit(4096);
    auto written = base::write_file_atomic(target, stem, std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "writing " + stem.native() + ": File too large (os error 27)");
  }
  EXPECT_TRUE(korvo::testing::names_in(dir.path()).empty());

  // The rename fails: a folder with something in it stands in the target's place.
  fs::create_directories(target / "inside");
  auto renamed = base::write_file_atomic(target, stem, "x");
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
  pid_t gone = korvo::testing::ended_pid();
  const std::string leftovers[] = {
      "settings.tmp." + std::to_string(gone) + "-1",   // a writer killed half-way
      "settings.tmp." + std::to_string(gone) + "-12",  // the same, later
  };
  const std::string kept[] = {
      "settings.tmp.1-1",  // process 1 runs: its file may be in use
      "settings.tmp." + std::to_string(gone) + "-x",
      "settings.tmp." + std::to_string(gone),
      "settings.tmpx." + std::to_string(gone) + "-1",
  };
  for (const auto& name : leftovers) {
    std::ofstream(dir.path() / name) << "half";
  }
  for (const auto& name : kept) {
    std::ofstream(dir.path() / name) << "other";
  }
  // The fixed name that earlier versions wrote through: a link there leads outside, then a
  // FIFO that would block an open.
  fs::create_symlink(outside, stem);
  ASSERT_TRUE(base::write_file_atomic(target, stem, "one"));
  ASSERT_EQ(::mkfifo(stem.c_str(), 0600), 0);
  ASSERT_TRUE(base::write_file_atomic(target, stem, "two"));

  EXPECT_EQ(read_text(outside), "not yours");
  EXPECT_EQ(read_text(target), "two");
  EXPECT_FALSE(fs::is_symlink(target));
  auto names = korvo::testing::names_in(dir.path());
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("outside");
  expected.push_back("settings.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(TempFile, NamesOfTheirOwnCreatedExclusively) {
  TempFolder dir;
  fs::path stem = dir.path() / "x.tmp";
  fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "not yours";
  auto first = base::TempFile::create(stem, 0640);
  ASSERT_TRUE(first) << first.error();
  const std::string prefix = stem.native() + "." + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first->path().native().starts_with(prefix)) << first->path();
  EXPECT_EQ(mode_of(first->path()), 0640u);

  // The next name is taken by a link: it is not followed, and another name is used.
  auto number = std::stoul(first->path().native().substr(prefix.size()));
  fs::path taken = prefix + std::to_string(number + 1);
  fs::create_symlink(outside, taken);
  auto second = base::TempFile::create(stem, 0600);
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
