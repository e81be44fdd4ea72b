#include "base/temp_file.hpp"

#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace korvo::base {
namespace {

std::atomic<unsigned long> temp_count{0};

// The writer's process id in a name "<stem>.<pid>-<n>", or none when the name is not one.
std::optional<pid_t> writer_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = name.substr(stem.size() + 1);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
    return std::nullopt;
  }
  auto all_digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::string_view pid_digits = rest.substr(0, dash);
  if (!all_digits(pid_digits) || !all_digits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, error] = std::from_chars(pid_digits.data(), pid_digits.data() + pid_digits.size(), pid);
  if (error != std::errc() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Whether the process has ended. A process id taken over by another process counts as
// running, so its file stays; only a writer known to be gone loses its file.
bool ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::expected<TempFile, std::string> TempFile::create(const std::filesystem::path& stem, mode_t mode) {
  if (has_nul(stem)) {
    return std::unexpected(std::string(nul_in_path));
  }
  const std::string prefix = stem.native() + "." + std::to_string(::getpid()) + "-";
  // A name taken already (a file of this process id from before a restart, or anything
  // put there) is never reused: the next number is tried.
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::filesystem::path path = prefix + std::to_string(++temp_count);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      error = errno;
      if (error == EINTR) {
        error = EEXIST;
      }
      continue;
    }
    TempFile file(std::move(path), Fd(fd));
    // The umask may have taken bits away; the caller asked for these.
    while (::fchmod(fd, mode) != 0) {
      if (errno != EINTR) {
        return std::unexpected(os_error(errno));
      }
    }
    return file;
  }
  return std::unexpected(os_error(error));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile::~TempFile() {
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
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
  return 0;
}

void remove_stale_temp_files(const std::filesystem::path& stem) {
  if (has_nul(stem) || !stem.has_filename()) {
    return;
  }
  auto folder = stem.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) {
    return;
  }
  const std::string name = stem.filename().native();
  const pid_t self = ::getpid();
  ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
  while (const dirent* entry = ::readdir(dir.get())) {
    auto writer = writer_of(entry->d_name, name);
    if (writer && *writer != self && ended(*writer)) {
      ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
  }
}

}  // namespace korvo::base
