// Removing a folder tree through folder descriptors, so that a symbolic link swapped in
// while the removal runs is removed itself and never followed.
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvo::base {
namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes entry `name` of the folder `parent`. 0, or the error number.
int remove_entry(int parent, const char* name, bool maybe_dir);

// Empties the open folder `fd` (which this takes over). 0, or the error number.
int remove_contents(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  int result = 0;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      result = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    bool maybe_dir = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    if (int e = remove_entry(::dirfd(dir), name, maybe_dir); e != 0) {
      result = e;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

int remove_entry(int parent, const char* name, bool maybe_dir) {
  if (!maybe_dir) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
      return 0;
    }
    if (errno != EISDIR) {
      return errno;
    }
    // A folder took the file's place since the listing.
  }
  int fd = ::openat(parent, name, dir_flags);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      return 0;
    }
    if (e != ENOTDIR && e != ELOOP) {
      return e;
    }
    // A file or a link: removed itself.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
      return 0;
    }
    return errno;
  }
  if (int e = remove_contents(fd); e != 0 && e != ENOENT) {
    return e;
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
    return 0;
  }
  return errno;
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  int fd = ::open(path.c_str(), dir_flags);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) {
      return {};
    }
    if (e == ELOOP || e == ENOTDIR) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
          return {};
        }
        return std::unexpected(os_error(errno));
      }
      return std::unexpected(os_error(ENOTDIR));
    }
    return std::unexpected(os_error(e));
  }
  if (int e = remove_contents(fd); e != 0 && e != ENOENT) {
    return std::unexpected(os_error(e));
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

std::expected<void, std::string> remove_tree_at(int folder, const char* name) {
  if (int e = remove_entry(folder, name, true); e != 0) {
    return std::unexpected(os_error(e));
  }
  return {};
}

}  // namespace korvo::base
