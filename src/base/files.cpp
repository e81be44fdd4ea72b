#include "base/files.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvo::base {
namespace {

bool is_dir(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts a folder found in the way (made by someone else meanwhile) as made.
int make_one(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) {
    return 0;
  }
  int e = errno;
  return is_dir(path) ? 0 : e;
}

}  // namespace

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::string os_error(int error) {
  char buffer[256];
  // The GNU form: gives a pointer to the text, which need not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::expected<void, std::string> make_dirs(const std::filesystem::path& path, mode_t mode) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  // Walk up until a folder exists or can be made, then make the missing ones downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = path;
  while (!at.empty()) {
    if (::mkdir(at.c_str(), mode) == 0) {
      break;
    }
    int e = errno;
    if (e != ENOENT) {
      if (is_dir(at)) {
        break;
      }
      return std::unexpected(os_error(e));
    }
    auto parent = at.parent_path();
    if (parent == at) {
      return std::unexpected(os_error(e));
    }
    missing.push_back(at);
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (int e = make_one(*it, mode); e != 0) {
      return std::unexpected(os_error(e));
    }
  }
  return {};
}

bool set_mode(const std::filesystem::path& path, mode_t mode) {
  // A NUL would make the system change the mode of a shorter path.
  if (has_nul(path)) {
    return false;
  }
  for (;;) {
    if (::chmod(path.c_str(), mode) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

std::expected<int, std::string> create_file(const std::filesystem::path& path, mode_t mode) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd >= 0) {
      return fd;
    }
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
  }
  ::close(fd);
  return text;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {
      return std::unexpected("failed to write whole buffer");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string AtomicWriteError::text() const {
  switch (step) {
  case Step::create: return "creating " + path_text(path) + ": " + reason;
  case Step::write: return "writing " + path_text(path) + ": " + reason;
  case Step::rename: break;
  }
  return "renaming into " + path_text(path) + ": " + reason;
}

std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, std::string_view bytes) {
  using Step = AtomicWriteError::Step;
  auto fd = create_file(temp, 0600);
  if (!fd) {
    return std::unexpected(AtomicWriteError{Step::create, temp, fd.error()});
  }
  // A temporary file left by an earlier write keeps its old mode through the open.
  while (::fchmod(*fd, 0600) != 0 && errno == EINTR) {
  }
  if (auto written = write_all(*fd, bytes); !written) {
    ::close(*fd);
    return std::unexpected(AtomicWriteError{Step::write, temp, written.error()});
  }
  while (::fsync(*fd) != 0 && errno == EINTR) {
  }
  ::close(*fd);
  if (has_nul(target)) {
    return std::unexpected(AtomicWriteError{Step::rename, target, std::string(nul_in_path)});
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(AtomicWriteError{Step::rename, target, os_error(errno)});
  }
  // The rename is only lasting once the folder that holds both names is on the disk.
  auto folder = target.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    while (::fsync(dir) != 0 && errno == EINTR) {
    }
    ::close(dir);
  }
  return {};
}

}  // namespace korvo::base
