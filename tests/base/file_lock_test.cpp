// The lock that writers of one file share across processes.
#include "base/file_lock.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileLock, KeepsASecondHolderOutUntilTheFirstLetsGo) {
  TempFolder dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path lock_file = dir.path() / "settings.json.lock";
  base::HoldWait wait;
  {
    const mode_t old_umask = ::umask(0);
    auto first = base::FileLock::beside(file, wait);
    ::umask(old_umask);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(mode_of(lock_file), 0600u);

    // Each lock opens the file anew, so a second holder in this process is kept out as
    // one in another process is; it gives up once the wait has passed, here 20 ms after
    // it began.
    const auto began = std::chrono::steady_clock::now() - base::hold_wait + 20ms;
    wait.since = began;
    auto second = base::FileLock::beside(file, wait);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "locking " + lock_file.string() + ": another process holds it");
    // The next caller in turn does not wait anew.
    EXPECT_FALSE(base::FileLock::beside(file, wait));
    EXPECT_EQ(wait.since, began);
  }
  auto again = base::FileLock::beside(file, wait);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held());
  EXPECT_FALSE(wait.since);
  // The file stays for the next writer.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json.lock"});
}

TEST(FileLock, WhereNoLockCanBeHadTheCallerGoesOnWithout) {
  TempFolder dir;
  const fs::path file = dir.path() / "x";
  const fs::path target = dir.path() / "elsewhere";
  struct Case {
    std::string_view what;
    fs::path file;
    std::function<void()> arrange;
    bool held;
  };
  const Case cases[] = {
      {"a link in the lock file's place, never followed", file,
       [&] { fs::create_symlink(target, file.native() + ".lock"); }, false},
      {"no folder", dir.path() / "no" / "x", [] {}, false},
      {"a lock file that only allows reading", dir.path() / "y",
       [&] { write_text(dir.path() / "y.lock", "", fs::perms::owner_read); }, true},
  };
  for (const auto& c : cases) {
    c.arrange();
    base::HoldWait wait;
    auto lock = base::FileLock::beside(c.file, wait);
    ASSERT_TRUE(lock) << c.what;
    EXPECT_EQ(lock->held(), c.held) << c.what;
  }
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace korvo::testing
