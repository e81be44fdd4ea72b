#include "handoff/handoff.hpp"

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

namespace korvo::handoff {
namespace {

using Record = ipc::codec::Record<AuthSyncRecord>;

// The largest record file that is read, and so written. A record is a few hundred bytes.
constexpr std::uint64_t max_file_bytes = 16ull * 1024 * 1024;

// Keeps the writes of the file apart within the process, and a mark's read and write
// together, so that no update is lost between them; taken before the lock file below.
std::mutex& file_lock() {
  static std::mutex m;
  return m;
}

// Keeps the writes of the file apart from those of other processes (a second instance, a
// tool), as file_lock does within the process, through a lock file beside it; the folder
// is made first for it.
std::expected<base::FileLock, std::string> lock_against_processes(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  auto lock_path = path;
  lock_path += ".lock";
  auto locked = base::FileLock::take(lock_path);
  if (!locked) {
    return std::unexpected("locking " + base::path_text(lock_path) + ": " + locked.error());
  }
  return locked;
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

std::expected<void, std::string> write_at(const std::filesystem::path& path, const AuthSyncRecord& record) {
  auto folder = path.parent_path();
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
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
  auto written = base::write_file_atomic(path, temp, text, base::StemFile::ours);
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

std::expected<void, std::string> write_auth_sync(const shell::App& app, const AuthSyncRecord& record) {
  auto path = auth_sync_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::lock_guard lock(file_lock());
  auto locked = lock_against_processes(*path);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  return write_at(*path, record);
}

std::expected<void, std::string> mark_fresh_sign_in(const shell::App& app) {
  auto path = auth_sync_path(app);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::lock_guard lock(file_lock());
  auto locked = lock_against_processes(*path);
  if (!locked) {
    // A mark reads before it writes: where the record cannot be read either (a file in
    // the sync folder's place), that is what it answers.
    if (auto read = read_at(*path); !read) {
      return std::unexpected(read.error());
    }
    return std::unexpected(locked.error());
  }
  auto read = read_at(*path);
  if (!read) {
    return std::unexpected(read.error());
  }
  AuthSyncRecord record = read->value_or(AuthSyncRecord{});
  record.fresh_sign_in_at = fresh_sign_in_time(std::chrono::system_clock::now());
  return write_at(*path, record);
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
