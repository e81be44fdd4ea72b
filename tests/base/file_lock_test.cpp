// The lock that writers of one file share across processes.
#include "base/file_lock.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileLock, KeepsASecondHolderOutUntilTheFirstLetsGo) {
  TempFolder dir;
  const fs::path path = dir.path() / "settings.json.lock";
  {
    const mode_t old_umask = ::umask(0);
    auto first = base::FileLock::take(path);
    ::umask(old_umask);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(path), 0600u);

    // Each take opens the file anew, so a second holder in this process is kept out as
    // one in another process is; it gives up once its wait has passed.
    auto second = base::FileLock::take(path, 20ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Resource temporarily unavailable (os error 11)");
  }
  EXPECT_TRUE(base::FileLock::take(path, 0ms));
  // The file stays for the next writer.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json.lock"});
}

TEST(FileLock, NeverThroughALink) {
  TempFolder dir;
  const fs::path target = dir.path() / "elsewhere";
  fs::create_symlink(target, dir.path() / "x.lock");
  auto lock = base::FileLock::take(dir.path() / "x.lock", 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(target));

  auto missing = base::FileLock::take(dir.path() / "no" / "x.lock", 0ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace korvo::testing
