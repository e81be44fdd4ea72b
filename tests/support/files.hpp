// Files in tests: modes, whole-file reads and writes, an application tree under a private
// folder, and skipping the cases that file modes cannot show to a privileged process.
#pragma once

#include "base/folders.hpp"
#include "base/temp_file.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::testing {

// The permission bits of a path, its link itself when it is one; 0 when it is missing.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file whole, making its folders; with `mode`, the file then has that mode.
inline void write_text(const std::filesystem::path& p, std::string_view text,
                       std::optional<std::filesystem::perms> mode = std::nullopt) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  if (mode) {
    std::filesystem::permissions(p, *mode);
  }
}

// The application's folders with `managed` as the managed folder.
inline base::AppPaths app_paths_under(const std::filesystem::path& managed) {
  base::AppPaths paths;
  paths.managed = managed;
  paths.accounts = managed / "accounts";
  paths.chat = managed / "chat";
  paths.korvo = managed / "korvo";
  paths.model_token = managed / "runtime" / "model.token";
  return paths;
}

// Every path below a folder, relative to it, sorted; links are listed, not followed. None
// when the folder is missing.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A test with a private application tree: `root` a folder of its own, `paths` the
// program's folders with `root / managed` as the managed folder. Tests that take
// permissions away need not give them back: the folder restores them before it goes.
class AppTreeTest : public ::testing::Test {
public:
  explicit AppTreeTest(std::filesystem::path managed = "managed") : managed_(std::move(managed)) {}

  void SetUp() override {
    root = folder_.path();
    paths = app_paths_under(root / managed_);
  }

  TempFolder folder_;
  std::filesystem::path root;
  base::AppPaths paths;

private:
  std::filesystem::path managed_;
};

// The names in a folder, sorted; none when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Marks a file as a temporary file of ours, as its writer does; false where the file system
// keeps no user attributes.
inline bool mark_as_temporary(const std::filesystem::path& p) {
  return ::setxattr(p.c_str(), base::temporary_mark, "1", 1, 0) == 0;
}

inline bool has_temporary_mark(const std::filesystem::path& p) {
  return ::lgetxattr(p.c_str(), base::temporary_mark, nullptr, 0) >= 0;
}

// A process id that no process has any more: a child's, once it has been reaped.
inline pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Lowers the largest file that this process may write for one scope, so that a write
// fails half-way with EFBIG ("File too large (os error 27)") as a full disk would fail it,
// also for root.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit old_{};
  sighandler_t old_signal_;
};

// Whether this process passes file mode checks regardless of the modes: it holds the
// capability that overrides them, or the one that overrides those of reads and searches.
inline bool modes_overridden() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return ::geteuid() == 0;
  }
  return (data[0].effective & ((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH))) != 0;
}

}  // namespace korvo::testing

// Permission-denied cases need a process that file modes bind. Root passes every check
// through its capabilities: such a case skips then, and runs in its test's
// `_unprivileged` entry, which drops them (tests/support/unprivileged.sh).
#define SKIP_IF_PRIVILEGED()                                                             \
  if (::korvo::testing::modes_overridden()) {                                            \
    GTEST_SKIP() << "running with root's capabilities: file modes do not refuse access"; \
  }
