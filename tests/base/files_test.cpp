#include "base/files.hpp"

#include "support/environment.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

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

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteFileAtomic, ReplacesTheTargetThroughAPrivateTemporaryFile) {
  Umask umask(0);
  TempFolder dir;
  fs::path target = dir.path() / "settings.json";
  fs::path temp = dir.path() / "settings.json.tmp";
  std::ofstream(target) << "old contents";
  // A temporary file left behind by an earlier write, readable by others and longer.
  std::ofstream(temp) << "a much longer leftover from a write that failed";
  ASSERT_EQ(::chmod(temp.c_str(), 0644), 0);

  ASSERT_TRUE(base::write_file_atomic(target, temp, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(temp));

  // A new file gets 0600 too, whatever the umask allows.
  fs::path fresh = dir.path() / "fresh";
  ASSERT_TRUE(base::write_file_atomic(fresh, dir.path() / "fresh.tmp", ""));
  EXPECT_EQ(read_file(fresh), "");
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(WriteFileAtomic, ErrorsNameTheStepAndTheFile) {
  ::signal(SIGPIPE, SIG_IGN);
  TempFolder dir;
  fs::path target = dir.path() / "target";

  // The temporary file cannot be created.
  fs::path missing = dir.path() / "missing" / "target.tmp";
  auto created = base::write_file_atomic(target, missing, "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().step, base::AtomicWriteError::Step::create);
  EXPECT_EQ(created.error().text(), "creating " + missing.native() + ": No such file or directory (os error 2)");

  // Writing fails: a pipe in the temporary file's place whose reader goes away.
  fs::path fifo = dir.path() / "target.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
  auto written = base::write_file_atomic(target, fifo, std::string(1 << 20, 'x'));
  reader.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "writing " + fifo.native() + ": Broken pipe (os error 32)");
  EXPECT_FALSE(fs::exists(target));

  // The rename fails: a folder with something in it stands in the target's place. The
  // temporary file stays for the next write to reuse.
  fs::create_directories(target / "inside");
  fs::path temp = dir.path() / "target.tmp";
  auto renamed = base::write_file_atomic(target, temp, "x");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "renaming into " + target.native() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(temp), "x");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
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
