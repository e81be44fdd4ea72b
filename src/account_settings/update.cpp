// The writers' read-modify-write under the settings lock.
#include "account_settings/settings_read.hpp"

#include "base/file_lock.hpp"
#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace korvo::account_settings {
namespace {

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Renames an unusable file out of the writer's way, under a name that no file has yet.
std::expected<void, std::string> keep_aside(const std::filesystem::path& path) {
  std::string name = path.filename().string() + ".bad-" + utc_stamp();
  int error = EEXIST;
  for (int n = 0; n < 100 && error == EEXIST; ++n) {
    auto aside = path.parent_path() / (n == 0 ? name : name + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    error = errno;
  }
  return std::unexpected("keeping aside " + base::path_text(path) + ": " + base::os_error(error));
}

}  // namespace

std::expected<AccountSettings, std::string> update(const std::filesystem::path& base, std::string_view account,
                                                   const Change& change) {
  std::lock_guard hold(settings_lock());
  auto path = settings_path(base, account);
  if (!path) {
    return std::unexpected(path.error());
  }
  // Another process of the user (a second instance where no single-instance guard keeps it
  // out, a tool) may change the file at the same time: the lock file beside it keeps the
  // processes' read-change-writes apart as settings_lock keeps the threads'.
  auto folder = path->parent_path();
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  auto lock_path = *path;
  lock_path += ".lock";
  auto locked = base::FileLock::take(lock_path);
  if (!locked) {
    return std::unexpected("locking " + base::path_text(lock_path) + ": " + locked.error());
  }
  SettingsRead found = read_settings_file(*path);
  // A file that is there but could not be read would be lost to the write.
  if (!found.unreadable.empty()) {
    return std::unexpected(std::move(found.unreadable));
  }
  if (auto changed = change(found.settings); !changed) {
    return std::unexpected(changed.error());
  }
  // Only now, with the new record ready: a refused change leaves the folder as it was.
  if (found.unusable) {
    if (auto kept = keep_aside(*path); !kept) {
      return std::unexpected(kept.error());
    }
  }
  if (auto stored = write_settings_file(*path, found.settings); !stored) {
    return std::unexpected(stored.error());
  }
  return std::move(found.settings);
}

}  // namespace korvo::account_settings
