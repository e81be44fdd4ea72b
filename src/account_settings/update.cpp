// The writers' read-modify-write: one settings file at a time within the process, and
// against other processes through the lock file beside it, on the blocking pool.
#include "account_settings/settings_read.hpp"

#include "base/file_lock.hpp"
#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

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

// The file as it stands, changed; a file that is there but could not be read fails, since
// it would be lost to the write.
std::expected<SettingsRead, std::string> read_and_change(const std::filesystem::path& path, const Change& change) {
  SettingsRead found = read_settings_file(path);
  if (!found.unreadable.empty()) {
    return std::unexpected(std::move(found.unreadable));
  }
  if (auto changed = change(found.settings); !changed) {
    return std::unexpected(changed.error());
  }
  return found;
}

std::expected<AccountSettings, std::string> change_file(const std::filesystem::path& path, const Change& change,
                                                        base::HoldWait& wait) {
  // First as it stands, without the lock: a change that is refused, or a file that cannot
  // be read, leaves the disk exactly as it was, no folder or lock file made.
  if (auto tried = read_and_change(path, change); !tried) {
    return std::unexpected(tried.error());
  }
  // Another process of the user (a second instance where no single-instance guard keeps it
  // out, a tool) may change the file at the same time: the lock file beside it keeps the
  // processes' read-change-writes apart as settings_lock keeps the tasks'. It needs the
  // account folder, which the write would make anyway.
  auto folder = path.parent_path();
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  auto locked = base::FileLock::beside(path, wait);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  // Again under the lock: another writer may have come in between.
  auto found = read_and_change(path, change);
  if (!found) {
    return std::unexpected(found.error());
  }
  // Only now, with the new record ready: a refused change leaves the folder as it was.
  if (found->unusable) {
    if (auto kept = keep_aside(path); !kept) {
      return std::unexpected(kept.error());
    }
  }
  if (auto stored = write_settings_file(path, found->settings); !stored) {
    return std::unexpected(stored.error());
  }
  return std::move(found->settings);
}

}  // namespace

std::shared_ptr<FileMutex> settings_lock(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<FileMutex>> locks;
  std::lock_guard hold(mutex);
  // The locks of files that no task holds or waits for go, so that the map stays small.
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[file];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<FileMutex>();
    slot = lock;
  }
  return lock;
}

runtime::Task<std::expected<AccountSettings, std::string>> update(runtime::Runtime& rt, std::filesystem::path base,
                                                                  std::string account, Change change) {
  auto path = settings_path(base, account);
  if (!path) {
    co_return std::unexpected(path.error());
  }
  auto lock = settings_lock(*path);
  auto changing = runtime::run_blocking_locked(
      rt, *lock, [path = *std::move(path), change = std::move(change)](base::HoldWait& wait) {
        return change_file(path, change, wait);
      });
  auto changed = co_await std::move(changing);
  co_return runtime::task_result(std::move(changed), task_failure);
}

}  // namespace korvo::account_settings
