#include "updates/temp_download.hpp"

#include "base/files.hpp"
#include "base/random.hpp"
#include "base/temp_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

// Older C libraries lack the flag; kernels before 6.3 refuse it, and then go without.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

namespace korvo::updates {
namespace {

constexpr std::size_t random_length = 6;  // as mkstemp's "XXXXXX"

std::string beside_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".update-"; }

// Whether `name` is `prefix` and the random part that mkstemp gives.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + random_length) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A name beside `target` of the form that mkstemp gives, which the clean-up knows.
std::expected<std::string, std::string> random_name(const std::filesystem::path& target) {
  static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, random_length> bytes{};
  if (auto filled = base::random_bytes(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  std::string name = beside_prefix(target);
  for (std::uint8_t byte : bytes) {
    name += letters[byte % letters.size()];
  }
  return (target.parent_path() / name).string();
}

}  // namespace

TempDownload::TempDownload(TempDownload&& other) noexcept
    : target_(std::move(other.target_)), fd_(std::move(other.fd_)), named_(std::exchange(other.named_, {})) {}

TempDownload::~TempDownload() {
  // Removed while the descriptor still holds the lock, so that no clean-up is misled.
  if (!named_.empty()) {
    ::unlink(named_.c_str());
  }
  fd_.reset();
}

std::expected<TempDownload, std::string> TempDownload::beside(const std::filesystem::path& target) {
  TempDownload temp;
  temp.target_ = target;
  auto failed = [&](int error) {
    return std::unexpected("creating a temporary file beside " + base::path_text(target) + ": " +
                           base::os_error(error));
  };
  auto unnamed = base::unnamed_in(target.parent_path(), 0600);
  if (!unnamed) {
    return failed(unnamed.error());
  }
  if (auto& fd = *unnamed) {
    temp.fd_ = std::move(*fd);
  } else {
    std::string pattern = (target.parent_path() / (beside_prefix(target) + "XXXXXX")).string();
    temp.fd_ = base::Fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temp.fd_) {
      return failed(errno);
    }
    temp.named_ = pattern;
  }
  // An unnamed file is marked too: it has a name for a moment before its rename. A named
  // one is unmarked until here: an install killed in that moment leaves a file that stays.
  base::mark_temporary(temp.fd_.get());
  return temp;
}

std::expected<TempDownload, std::string> TempDownload::package() {
  TempDownload temp;
  int fd = ::memfd_create("korvo-update", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
  if (fd < 0 && errno == EINVAL) {
    fd = ::memfd_create("korvo-update", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  }
  if (fd < 0) {
    return std::unexpected("creating the update's file in memory: " + base::os_error(errno));
  }
  temp.fd_ = base::Fd(fd);
  return temp;
}

std::expected<void, std::string> TempDownload::replace_target() {
  if (named_.empty()) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      // A name of our own choosing, not one that mkstemp reserves with a file: such a
      // placeholder, unmarked, would stay for good if the install were killed before it
      // went again. A name that another file has already is refused, and the next tried.
      auto name = random_name(target_);
      if (!name) {
        return std::unexpected("naming the update beside " + base::path_text(target_) + ": " + name.error());
      }
      error = base::link_unnamed(fd_.get(), *name);
      if (error == 0) {
        named_ = std::move(*name);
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
  // The mark stays until the file has its final name (see base::unmark_temporary).
  base::unmark_temporary(fd_.get());
  // No process may hold a program open for writing when it is started.
  fd_.reset();
  return {};
}

std::expected<std::filesystem::path, std::string> TempDownload::seal_package() {
  // Sealing refuses while anyone has the file mapped for writing; once sealed, no write,
  // truncation or growth succeeds, whoever tries, and the seals cannot be taken off.
  if (::fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return std::unexpected("sealing the update: " + base::os_error(errno));
  }
  return std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(fd_.get());
}

void remove_stale_downloads(const std::optional<std::filesystem::path>& appimage) {
  if (!appimage || !appimage->is_absolute() || !appimage->has_filename()) {
    return;
  }
  const std::string prefix = beside_prefix(*appimage);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(appimage->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp_name(it->path().filename().string(), prefix)) {
      base::remove_if_stale(AT_FDCWD, it->path().c_str());
    }
  }
}

}  // namespace korvo::updates
