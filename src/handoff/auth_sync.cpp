#include "handoff/handoff.hpp"

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"
#include "runtime/sync.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <system_error>

namespace korvo::handoff {
namespace {

using Record = ipc::codec::Record<AuthSyncRecord>;

// The largest record file that is read, and so written. A record is a few hundred bytes.
constexpr std::uint64_t max_file_bytes = 16ull * 1024 * 1024;

// Keeps the writes of the file apart within the process, and a mark's read and write
// together, so that no update is lost between them; taken before the lock file beside the
// record, which keeps them apart from other processes (a second instance, a tool). A task
// waits for it without holding a thread.
// It holds how long they have been kept out of the file by another process.
runtime::AsyncMutex<base::HoldWait>& file_lock() {
  static runtime::AsyncMutex<base::HoldWait> m;
  return m;
}

std::expected<void, std::string> make_folder(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  return {};
}

std::expected<std::optional<AuthSyncRecord>, std::string> read_at(const std::filesystem::path& path) {
  // Anyone may have put the file there: a FIFO or device is never opened, and a file
  // larger than a record could be is not read.
  auto text = base::read_regular_file(path, max_file_bytes);
  if (!text) {
    if (text.error().missing()) {
      return std::nullopt;
    }
    return std::unexpected("reading the sync record: " + text.error().text);
  }
  if (!ipc::is_valid_utf8(*text)) {
    return std::unexpected(std::string("reading the sync record: stream did not contain valid UTF-8"));
  }
  if (base::trim_unicode_space(*text).empty()) {
    return std::nullopt;
  }
  auto record = parse_auth_sync(*text);
  if (!record) {
    return std::unexpected("parsing the sync record: " + record.error().text());
  }
  return *std::move(record);
}

// Writes into a folder that is there.
std::expected<void, std::string> write_at(const std::filesystem::path& path, const AuthSyncRecord& record) {
  std::string text;
  record.serialize(text);
  // A record that the reader would refuse is not stored.
  if (text.size() > max_file_bytes) {
    return std::unexpected("writing " + base::path_text(path) + ": " + base::larger_than(max_file_bytes));
  }
  // Another process (a second instance, a tool) may write at the same time: each writer
  // has a temporary file of its own, so a reader sees one whole record or another.
  auto temp = path;
  temp += ".tmp";
  // The record's temporary name itself is the writer's own: the next write replaces it.
  // The record gets the default mode of a new file, as its folder gets a folder's.
  auto written = base::write_file_atomic(path, temp, text, base::StemFile::ours, base::default_file);
  if (!written) {
    const auto& e = written.error();
    if (e.step == base::AtomicWriteError::Step::rename) {
      return std::unexpected("writing " + base::path_text(path) + ": " + e.reason);
    }
    return std::unexpected("writing " + base::path_text(temp) + ": " + e.reason);
  }
  return {};
}

}  // namespace

void AuthSyncRecord::serialize(std::string& out) const {
  ipc::Writer w(out);
  Record::write(w, *this);
}

ipc::Result<AuthSyncRecord> parse_auth_sync(std::string_view text) { return ipc::decode_text<Record>(text); }

std::expected<std::filesystem::path, std::string> auth_sync_path(const shell::App& app) {
  auto paths = base::AppPaths::resolve(app.context().config.identifier);
  if (!paths) {
    return std::unexpected(paths.error());
  }
  return paths->managed / "sync" / "auth-sync.json";
}

std::expected<std::optional<AuthSyncRecord>, std::string> read_auth_sync(const shell::App& app) {
  auto path = auth_sync_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  return read_at(*path);
}

std::expected<void, std::string> write_auth_sync(const shell::App& app, const AuthSyncRecord& record,
                                                 base::HoldWait& wait) {
  auto path = auth_sync_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  if (auto made = make_folder(*path); !made) {
    return made;
  }
  auto locked = base::FileLock::beside(*path, wait);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  return write_at(*path, record);
}

std::expected<void, std::string> mark_fresh_sign_in(const shell::App& app, base::HoldWait& wait) {
  auto path = auth_sync_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  // A record that cannot be read or parsed fails the mark before anything is made on the
  // disk, the folder and the lock file included.
  if (auto read = read_at(*path); !read) {
    return std::unexpected(read.error());
  }
  if (auto made = make_folder(*path); !made) {
    return made;
  }
  auto locked = base::FileLock::beside(*path, wait);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  // Again under the lock: another process may have written meanwhile.
  auto read = read_at(*path);
  if (!read) {
    return std::unexpected(read.error());
  }
  AuthSyncRecord record = read->value_or(AuthSyncRecord{});
  record.fresh_sign_in_at = fresh_sign_in_time(std::chrono::system_clock::now());
  return write_at(*path, record);
}

namespace {

const std::string task_failure = "auth sync: ";

// Runs `write` on the blocking pool under the file's lock of the process: it may wait for
// another process there, and no worker waits for it.
runtime::Task<std::expected<void, std::string>> exclusively(
    shell::App& app, std::function<std::expected<void, std::string>(base::HoldWait&)> write) {
  auto writing = runtime::run_blocking_locked(app.runtime(), file_lock(), std::move(write));
  auto written = co_await std::move(writing);
  co_return runtime::task_result(std::move(written), task_failure);
}

}  // namespace

runtime::Task<std::expected<shell::RawJson, std::string>> auth_sync_get(shell::App& app) {
  auto reading = runtime::run_blocking(app.runtime(), [&app] { return read_auth_sync(app); });
  auto ran = co_await std::move(reading);
  auto read = runtime::task_result(std::move(ran), task_failure);
  if (!read) {
    co_return std::unexpected(std::move(read.error()));
  }
  std::string json = "null";
  if (const auto& record = *read) {
    json.clear();
    record->serialize(json);
  }
  co_return shell::RawJson{std::move(json)};
}

runtime::Task<std::expected<void, std::string>> auth_sync_set(shell::App& app, AuthSyncRecord record) {
  return exclusively(
      app, [&app, record = std::move(record)](base::HoldWait& wait) { return write_auth_sync(app, record, wait); });
}

runtime::Task<std::expected<void, std::string>> auth_sync_mark_sign_in(shell::App& app) {
  return exclusively(app, [&app](base::HoldWait& wait) { return mark_fresh_sign_in(app, wait); });
}

std::string fresh_sign_in_time(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(now);
  auto secs = floor<seconds>(ms);
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Room for the widest text the format can give (seven ints of up to 11 characters),
  // so that no field is ever cut, whatever the clock says.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
  return buf;
}

}  // namespace korvo::handoff
