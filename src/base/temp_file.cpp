#include "base/temp_file.hpp"

#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string_view>

namespace korvo::base {
namespace {

std::atomic<unsigned long> temp_count{0};

// Whether `name` is "<stem>.<pid>-<n>", the form of TempFile's names.
bool is_temp_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '.') {
    return false;
  }
  std::string_view rest = name.substr(stem.size() + 1);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
    return false;
  }
  auto all_digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

// Gives the new file `fd` exactly its mode where the umask must not take bits away, then
// locks and marks it; the duplicate of `fd` that holds the lock, or the system's error
// number.
std::expected<Fd, int> lock_and_mark(int fd, FileMode mode) {
  while (!mode.less_umask && ::fchmod(fd, mode.bits) != 0) {
    if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  // The lock must outlive close(), which comes before the rename: a file left unlocked
  // at its temporary name would look like a dead writer's.
  Fd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!lock) {
    return std::unexpected(errno);
  }
  mark_temporary(fd);
  return lock;
}

}  // namespace

void mark_temporary(int fd) {
  // The lock comes first: a clean-up that sees the mark and gets the lock knows that the
  // writer that set it has let go of the file.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::fsetxattr(fd, temporary_mark, "1", 1, 0);
  }
}

void unmark_temporary(int fd) { ::fremovexattr(fd, temporary_mark); }

std::expected<std::optional<Fd>, int> unnamed_in(const std::filesystem::path& folder, mode_t mode) {
  if (has_nul(folder)) {
    return std::unexpected(EINVAL);
  }
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    return Fd(fd);
  }
  // A file system without unnamed files says EOPNOTSUPP; a kernel that does not know the
  // flag takes it for O_DIRECTORY and refuses the folder (EISDIR), or the flags (EINVAL).
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return std::nullopt;
  }
  return std::unexpected(errno);
}

int link_unnamed(int fd, const std::filesystem::path& path) {
  if (has_nul(path)) {
    return EINVAL;
  }
  // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc entry not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

void remove_if_stale(int folder, const char* name) {
  // Never a link followed, never a wait on a FIFO's other end.
  Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return;
  }
  // A writer holds the lock for as long as it has the file open, whichever process or PID
  // namespace it runs in.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fgetxattr(fd.get(), temporary_mark, nullptr, 0) < 0) {
    return;
  }
  // The name may have been given to another file meanwhile.
  struct stat now{};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return;
  }
  ::unlinkat(folder, name, 0);
}

std::expected<TempFile, std::string> TempFile::create(const std::filesystem::path& stem, FileMode mode) {
  if (has_nul(stem)) {
    return std::unexpected(std::string(nul_in_path));
  }
  const std::string prefix = stem.native() + "." + std::to_string(::getpid()) + "-";
  auto next_name = [&] { return std::filesystem::path(prefix + std::to_string(++temp_count)); };
  // A name taken already (a file of this process id from before a restart, or anything
  // put there) is never reused: the next number is tried.
  constexpr int attempts = 100;

  // The file has its mode, its lock and its mark before it has a name: a writer killed
  // before the link leaves nothing, one killed after it a file that the next clean-up
  // removes.
  auto unnamed = unnamed_in(stem.parent_path(), mode.bits);
  if (!unnamed) {
    return std::unexpected(os_error(unnamed.error()));
  }
  if (auto& fd = *unnamed) {
    auto lock = lock_and_mark(fd->get(), mode);
    if (!lock) {
      return std::unexpected(os_error(lock.error()));
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
      std::filesystem::path path = next_name();
      error = link_unnamed(fd->get(), path);
      if (error == 0) {
        return TempFile(std::move(path), std::move(*fd), std::move(*lock));
      }
    }
    if (error == EEXIST) {
      return std::unexpected(os_error(error));
    }
    // Unnamed files that cannot be linked (a file system without links, or no /proc to
    // link through): the file is made under its name instead, which says why if it fails.
  }

  // Made under its name, the file is unmarked until mark_temporary: a writer killed in
  // that moment leaves a file that no clean-up may take for ours. Only file systems
  // without unnamed files, or without a way to name them, come here.
  int error = EEXIST;
  for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
    std::filesystem::path path = next_name();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.bits);
    if (fd < 0) {
      error = errno;
      if (error == EINTR) {
        error = EEXIST;
      }
      continue;
    }
    TempFile file(std::move(path), Fd(fd), Fd());
    auto lock = lock_and_mark(fd, mode);
    if (!lock) {
      return std::unexpected(os_error(lock.error()));
    }
    file.lock_ = std::move(*lock);
    return file;
  }
  return std::unexpected(os_error(error));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

TempFile::~TempFile() {
  fd_.reset();
  // Removed while still locked, so that no clean-up takes it for a dead writer's.
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  lock_.reset();
}

int TempFile::sync() {
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int TempFile::close() { return fd_.close(); }

int TempFile::rename_to(const std::filesystem::path& target, bool replace) {
  if (has_nul(target)) {
    return EINVAL;
  }
  if (replace) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return errno;
    }
  } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return errno;
    }
    // A file system without the flag: a hard link fails just the same on an existing
    // target, and the temporary name goes afterwards.
    if (::link(path_.c_str(), target.c_str()) != 0) {
      return errno;
    }
    ::unlink(path_.c_str());
  }
  path_.clear();
  // The mark and the lock stay until the file has its final name (see unmark_temporary).
  // On the file, not a name: another writer's file may have taken the name meanwhile.
  unmark_temporary(lock_.get());
  lock_.reset();
  return 0;
}

void remove_stale_temp_files(const std::filesystem::path& stem, StemFile stem_file) {
  if (has_nul(stem) || !stem.has_filename()) {
    return;
  }
  auto folder = stem.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) {
    return;
  }
  const std::string name = stem.filename().native();
  if (stem_file == StemFile::ours) {
    ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_temp_name(entry->d_name, name)) {
      remove_if_stale(::dirfd(dir.get()), entry->d_name);
    }
  }
}

}  // namespace korvo::base
