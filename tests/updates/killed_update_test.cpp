// An AppImage's update killed at each call that its file goes through, from its creation
// to its rename over the AppImage: the folder keeps the old program or the whole new one,
// and at most a file that the clean-up at the next start removes.
#include "base/files.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/syscall_filter.hpp"
#include "updates/temp_download.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::testing {
namespace {

TEST(KilledUpdate, LeavesNothingThatTheNextStartKeeps) {
  struct Case {
    const char* call;
    long nr;
  };
  // Each call is made once by an update, or not at all.
  const Case cases[] = {
      {"openat", SYS_openat}, {"flock", SYS_flock},   {"fsetxattr", SYS_fsetxattr},      {"unlink", SYS_unlink},
      {"linkat", SYS_linkat}, {"rename", SYS_rename}, {"fremovexattr", SYS_fremovexattr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TempFolder dir;
    const auto appimage = dir.path() / "Korvo.AppImage";
    write_text(dir.path() / "probe", "");
    if (!mark_as_temporary(dir.path() / "probe")) {
      GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    }
    std::filesystem::remove(dir.path() / "probe");
    write_text(appimage, "old program");

    pid_t pid = ::fork();
    if (pid == 0) {
      // Killed by the filter as by SIGKILL: nothing of the process runs any more.
      ::prctl(PR_SET_DUMPABLE, 0);
      if (!filter_syscall(c.nr, SECCOMP_RET_KILL_PROCESS)) {
        ::_exit(2);
      }
      auto temp = updates::TempDownload::beside(appimage);
      bool done = temp && base::write_all(temp->fd(), "new program") && temp->replace_target();
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << status;

    updates::remove_stale_downloads(appimage);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Korvo.AppImage"});
    const auto program = read_text(appimage);
    EXPECT_TRUE(program == "old program" || program == "new program") << program;
  }
}

}  // namespace
}  // namespace korvo::testing
