#include "base/files.hpp"

#include "base/file_lock.hpp"
#include "base/temp_file.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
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

// Appends what is left to read of `fd` to `text`, reads interrupted by a signal repeated;
// more than `max_bytes` in `text` fails as too large.
std::expected<void, ReadError> read_to_end(int fd, std::uint64_t max_bytes, std::string& text) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() + static_cast<std::uint64_t>(n) > max_bytes) {
        return std::unexpected(ReadError{ReadError::Kind::too_large, 0, larger_than(max_bytes)});
      }
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      int e = errno;
      return std::unexpected(ReadError{ReadError::Kind::system, e, os_error(e)});
    }
  }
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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(os_error(errno));
  }
  std::string text;
  auto read = read_to_end(fd.get(), std::numeric_limits<std::uint64_t>::max(), text);
  if (!read) {
    return std::unexpected(read.error().text);
  }
  return text;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int Fd::close() {
  if (fd_ < 0) {
    return 0;
  }
  // Linux releases the descriptor even when close reports an error, EINTR included, so
  // the call is never repeated.
  int result = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  return result == EINTR ? 0 : result;
}

std::string larger_than(std::uint64_t max_bytes) {
  constexpr std::uint64_t mib = 1024ull * 1024;
  constexpr std::uint64_t gib = 1024 * mib;
  if (max_bytes >= gib && max_bytes % gib == 0) {
    return "larger than " + std::to_string(max_bytes / gib) + " GiB";
  }
  if (max_bytes >= mib && max_bytes % mib == 0) {
    return "larger than " + std::to_string(max_bytes / mib) + " MiB";
  }
  return "larger than " + std::to_string(max_bytes) + " bytes";
}

std::expected<RegularFile, ReadError> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  using Kind = ReadError::Kind;
  auto system = [](int error) { return std::unexpected(ReadError{Kind::system, error, os_error(error)}); };
  auto check = [&](const struct stat& st) -> std::expected<void, ReadError> {
    if (S_ISDIR(st.st_mode)) {
      return system(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(ReadError{Kind::not_regular, 0, "not a regular file"});
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      return std::unexpected(ReadError{Kind::too_large, 0, larger_than(max_bytes)});
    }
    return {};
  };
  if (has_nul(path)) {
    return std::unexpected(ReadError{Kind::system, EINVAL, std::string(nul_in_path)});
  }
  // Looked at before the open, so that a device node is never opened at all; the open
  // itself does not block, should a FIFO have taken the file's place in between, and the
  // open file is looked at again.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return system(errno);
  }
  if (auto checked = check(st); !checked) {
    return std::unexpected(checked.error());
  }
  // That open is refused at once while another process holds a write lease on the file,
  // where a blocking one would wait for the holder to let go. The refused open has told
  // the holder already, so it is tried again for a while, as the blocking open would wait.
  Fd fd;
  int error = retry_while_held(hold_wait, [&] {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd ? 0 : errno;
  });
  if (error != 0) {
    return system(error);
  }
  if (::fstat(fd.get(), &st) != 0) {
    return system(errno);
  }
  if (auto checked = check(st); !checked) {
    return std::unexpected(checked.error());
  }
  // A regular file, so reads may block as usual (a network file system could otherwise
  // answer "try again").
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), st.st_mode & 07777};
}

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open_regular_file(path, max_bytes);
  if (!file) {
    return std::unexpected(file.error());
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(file->size));
  if (auto read = read_to_end(file->fd.get(), max_bytes, text); !read) {
    return std::unexpected(read.error());
  }
  return text;
}

std::expected<void, std::string> copy_contents(int from, int to, std::uint64_t max_bytes) {
  constexpr std::size_t buffer_size = std::size_t{256} * 1024;
  auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  std::uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(from, buffer.get(), buffer_size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {
      return {};
    }
    copied += static_cast<std::uint64_t>(n);
    if (copied > max_bytes) {
      return std::unexpected(larger_than(max_bytes));
    }
    if (auto written = write_all(to, {buffer.get(), static_cast<std::size_t>(n)}); !written) {
      return written;
    }
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  return write_all(fd, bytes, written);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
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
    written += static_cast<std::size_t>(n);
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
                                                        const std::filesystem::path& temp_stem, std::string_view bytes,
                                                        StemFile stem_file, FileMode mode) {
  using Step = AtomicWriteError::Step;
  if (has_nul(target)) {
    return std::unexpected(AtomicWriteError{Step::rename, target, std::string(nul_in_path)});
  }
  remove_stale_temp_files(temp_stem, stem_file);
  auto temp = TempFile::create(temp_stem, mode);
  if (!temp) {
    return std::unexpected(AtomicWriteError{Step::create, temp_stem, temp.error()});
  }
  if (auto written = write_all(temp->fd(), bytes); !written) {
    return std::unexpected(AtomicWriteError{Step::write, temp_stem, written.error()});
  }
  // A failed flush is no reason to keep the old content: the rename still gives every
  // reader the whole new file, only its lasting through a crash is less certain.
  (void)temp->sync();
  if (int e = temp->close(); e != 0) {
    return std::unexpected(AtomicWriteError{Step::write, temp_stem, os_error(e)});
  }
  if (int e = temp->rename_to(target, true); e != 0) {
    return std::unexpected(AtomicWriteError{Step::rename, target, os_error(e)});
  }
  // The rename is only lasting once the folder that holds both names is on the disk.
  (void)sync_folder(target.parent_path());
  return {};
}

int sync_folder(const std::filesystem::path& folder) {
  if (has_nul(folder)) {
    return EINVAL;
  }
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return errno;
  }
  while (::fsync(dir.get()) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace korvo::base
