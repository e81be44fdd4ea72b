// Moving a folder's contents where one rename cannot: into a folder that exists already,
// or onto another file system.
#include "migration/migration.hpp"

#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace korvo::migration {
namespace {

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

struct Entry {
  std::string name;
  unsigned char type;  // d_type; DT_UNKNOWN when the listing did not say
};

// The entries of an open listing; entries that cannot be read are skipped.
std::vector<Entry> entries_of(DIR* dir) {
  std::vector<Entry> out;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      out.push_back({std::string(name), entry->d_type});
    }
  }
  return out;
}

// Whether the entry is a folder itself, its type read without following a link; the
// system's error number when it cannot be read.
std::expected<bool, int> is_folder(const std::filesystem::path& path, unsigned char type) {
  if (type != DT_UNKNOWN) {
    return type == DT_DIR;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(errno);
  }
  return S_ISDIR(st.st_mode);
}

// Copies the content of the file `from` names (a link followed) to the new file `to`,
// with `from`'s permission bits; the system's error text on failure. The copy is made
// private first and given its bits at the end, so that a credential is never readable
// by others meanwhile, and a copy that failed half-way is removed: left behind, it would
// win over its source at the next attempt.
std::expected<void, std::string> copy_contents(const std::filesystem::path& from, const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected(base::os_error(errno));
  }
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return std::unexpected(base::os_error(e));
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return std::unexpected(base::os_error(e));
  }
  std::expected<void, std::string> result;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      result = std::unexpected(base::os_error(errno));
      break;
    }
    if (n == 0) {
      break;
    }
    if (auto written = base::write_all(out, {buffer, static_cast<std::size_t>(n)}); !written) {
      result = std::unexpected(written.error());
      break;
    }
  }
  if (result && ::fchmod(out, st.st_mode & 07777) != 0) {
    result = std::unexpected(base::os_error(errno));
  }
  if (::close(out) != 0 && result) {
    result = std::unexpected(base::os_error(errno));
  }
  ::close(in);
  if (!result) {
    ::unlink(to.c_str());
  }
  return result;
}

}  // namespace

std::expected<void, std::string> move_tree(const std::filesystem::path& source,
                                           const std::filesystem::path& destination) {
  if (auto made = base::make_dirs(destination); !made) {
    return std::unexpected("creating " + base::path_text(destination) + ": " + made.error());
  }
  if (base::has_nul(source)) {
    return std::unexpected("reading " + base::path_text(source) + ": " + std::string(base::nul_in_path));
  }
  Dir dir(::opendir(source.c_str()), ::closedir);
  if (!dir) {
    return std::unexpected("reading " + base::path_text(source) + ": " + base::os_error(errno));
  }
  for (const Entry& entry : entries_of(dir.get())) {
    auto from = source / entry.name;
    auto to = destination / entry.name;
    auto folder = is_folder(from, entry.type);
    if (!folder) {
      return std::unexpected(base::os_error(folder.error()));
    }
    if (*folder) {
      if (auto moved = move_tree(from, to); !moved) {
        return moved;
      }
      continue;
    }
    // What the destination has already wins; the source's copy stays where it is.
    struct stat st{};
    if (::stat(to.c_str(), &st) == 0) {
      continue;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
      continue;
    }
    if (auto copied = copy_contents(from, to); !copied) {
      return std::unexpected("copying " + base::path_text(from) + ": " + copied.error());
    }
    ::unlink(from.c_str());
  }
  return {};
}

void remove_emptied_tree(const std::filesystem::path& folder) {
  if (base::has_nul(folder)) {
    return;
  }
  if (Dir dir(::opendir(folder.c_str()), ::closedir); dir) {
    for (const Entry& entry : entries_of(dir.get())) {
      auto path = folder / entry.name;
      if (auto sub = is_folder(path, entry.type); sub && *sub) {
        remove_emptied_tree(path);
      }
    }
  }
  ::rmdir(folder.c_str());
}

}  // namespace korvo::migration
