#include "updates/temp_download.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace korvo::updates {
namespace {

constexpr std::string_view package_folder_prefix = "korvo-update-";
constexpr std::size_t random_length = 6;  // as mkstemp's "XXXXXX"

std::string beside_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

std::filesystem::path temp_root() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// Whether `name` is `prefix` and the random part that mkstemp gives.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + random_length) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// An unnamed file in `folder`; none where its file system has no unnamed files.
std::expected<std::optional<base::Fd>, int> unnamed_in(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    return base::Fd(fd);
  }
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return std::nullopt;
  }
  return std::unexpected(errno);
}

// Gives the unnamed file `fd` the name `path`, which must not exist.
int link_unnamed(int fd, const std::filesystem::path& path) {
  // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc entry not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Removes `path` (a regular file, or a folder with `folder`) when it is this user's and no
// running install holds it locked.
void remove_if_stale(const std::filesystem::path& path, bool folder) {
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  base::Fd fd(::open(path.c_str(), flags));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    return;
  }
  if ((folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || !lock(fd.get())) {
    return;
  }
  if (folder) {
    [[maybe_unused]] auto removed = base::remove_tree(path);  // what stays is tried again next start
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

TempDownload::TempDownload(TempDownload&& other) noexcept
    : target_(std::move(other.target_)),
      extension_(std::move(other.extension_)),
      fd_(std::move(other.fd_)),
      named_(std::exchange(other.named_, {})),
      folder_(std::exchange(other.folder_, std::nullopt)),
      folder_lock_(std::move(other.folder_lock_)) {}

TempDownload::~TempDownload() {
  fd_.reset();
  if (!named_.empty()) {
    ::unlink(named_.c_str());
  }
  if (folder_) {
    [[maybe_unused]] auto removed = base::remove_tree(*folder_);  // a destructor has no one to tell
  }
}

std::expected<TempDownload, std::string> TempDownload::beside(const std::filesystem::path& target) {
  TempDownload temp;
  temp.target_ = target;
  auto failed = [&](int error) {
    return std::unexpected("creating a temporary file beside " + base::path_text(target) + ": " +
                           base::os_error(error));
  };
  auto unnamed = unnamed_in(target.parent_path());
  if (!unnamed) {
    return failed(unnamed.error());
  }
  if (auto& fd = *unnamed) {
    temp.fd_ = std::move(*fd);
    return temp;
  }
  std::string pattern = (target.parent_path() / (beside_prefix(target) + "XXXXXX")).string();
  temp.fd_ = base::Fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!temp.fd_) {
    return failed(errno);
  }
  temp.named_ = pattern;
  lock(temp.fd_.get());
  return temp;
}

std::expected<TempDownload, std::string> TempDownload::package(std::string extension) {
  TempDownload temp;
  temp.extension_ = std::move(extension);
  auto unnamed = unnamed_in(temp_root());
  if (!unnamed) {
    return std::unexpected("creating a temporary file in " + base::path_text(temp_root()) + ": " +
                           base::os_error(unnamed.error()));
  }
  if (auto& fd = *unnamed) {
    temp.fd_ = std::move(*fd);
    return temp;
  }
  auto path = temp.package_path();
  if (!path) {
    return std::unexpected(path.error());
  }
  return temp;
}

std::expected<void, std::string> TempDownload::replace_target() {
  const auto folder = target_.parent_path();
  if (named_.empty()) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      // mkstemp picks a free name; the file goes again at once so that ours takes the
      // name. Should another take it meanwhile, the link fails and the next name is tried.
      std::string name = (folder / (beside_prefix(target_) + "XXXXXX")).string();
      base::Fd placeholder(::mkostemp(name.data(), O_CLOEXEC));
      if (!placeholder) {
        error = errno;
        break;
      }
      ::unlink(name.c_str());
      error = link_unnamed(fd_.get(), name);
      if (error == 0) {
        named_ = name;
      }
    }
    if (error != 0) {
      return std::unexpected("naming the update beside " + base::path_text(target_) + ": " + base::os_error(error));
    }
  }
  if (::rename(named_.c_str(), target_.c_str()) != 0) {
    return std::unexpected("replacing " + base::path_text(target_) + ": " + base::os_error(errno));
  }
  named_.clear();
  // No process may hold a program open for writing when it is started.
  fd_.reset();
  return {};
}

std::expected<std::filesystem::path, std::string> TempDownload::package_path() {
  if (!named_.empty()) {
    return named_;
  }
  std::string pattern = (temp_root() / (std::string(package_folder_prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("creating a temporary folder: " + base::os_error(errno));
  }
  folder_ = pattern;
  folder_lock_ = base::Fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_lock_) {
    lock(folder_lock_.get());
  }
  auto file = *folder_ / ("update." + extension_);
  if (fd_) {
    if (int error = link_unnamed(fd_.get(), file); error != 0) {
      return std::unexpected("creating " + base::path_text(file) + ": " + base::os_error(error));
    }
  } else {
    fd_ = base::Fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd_) {
      return std::unexpected("creating " + base::path_text(file) + ": " + base::os_error(errno));
    }
  }
  named_ = file;
  return named_;
}

void remove_stale_downloads(const std::optional<std::filesystem::path>& appimage) {
  auto sweep = [](const std::filesystem::path& folder, const std::string& prefix, bool folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_temp_name(it->path().filename().string(), prefix)) {
        remove_if_stale(it->path(), folders);
      }
    }
  };
  if (appimage && appimage->is_absolute() && appimage->has_filename()) {
    sweep(appimage->parent_path(), beside_prefix(*appimage), false);
  }
  sweep(temp_root(), std::string(package_folder_prefix), true);
}

}  // namespace korvo::updates
