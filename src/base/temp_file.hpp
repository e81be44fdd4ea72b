// Temporary files: a file is written under a name of its own beside the file it is to
// become and reaches its final name whole, with one rename, or not at all.
#pragma once

#include "base/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvo::base {

// The extended attribute that marks a temporary file as one of ours. A writer sets it only
// while it holds the file's lock (flock, taken on its own open file description), so a
// marked file whose lock is free was left by a writer that is gone: that is what the
// clean-ups below remove, and nothing else. Where the file system keeps no user attributes
// no mark is made, and a leftover simply stays (it does no harm besides its space).
inline constexpr char temporary_mark[] = "user.korvo.temporary";

// Locks the open temporary file `fd` and marks it; the lock lasts as long as the open file
// description (every duplicate of `fd`) does. A file that cannot be locked, or that another
// process has open and locked at this moment, is left unmarked.
void mark_temporary(int fd);

// Takes the mark off again, once the file has a name that is no temporary one. The mark
// goes after the rename, not before it: a writer killed in between leaves the mark on a
// final name, which no clean-up looks at (they look at temporary names only), where the
// other order would leave an unmarked file at a temporary name for good.
void unmark_temporary(int fd);

// An unnamed file (O_TMPFILE) in `folder`, open for reading and writing and created with
// `mode` less the umask: it vanishes with its last descriptor, whatever ends the process,
// until link_unnamed gives it a name. std::nullopt where the folder's file system has no
// unnamed files; the system's error number when it cannot be made.
std::expected<std::optional<Fd>, int> unnamed_in(const std::filesystem::path& folder, mode_t mode);

// Gives the unnamed file `fd` the name `path`, which must not exist (EEXIST; a link there
// is not followed); the system's error number, or 0.
int link_unnamed(int fd, const std::filesystem::path& path);

// Removes the entry `name` of the open folder `folder` (or a path, with AT_FDCWD) when it is
// a temporary file that a writer of ours left: a regular file of this user, never a link
// (not followed) or a FIFO (not waited for), that carries the mark and whose lock is free,
// and that is still the file under that name when it goes. Every failure is ignored.
void remove_if_stale(int folder, const char* name);

// The mode of a new file: exactly `bits`, whatever the umask (a private file), or `bits`
// less the umask (or as the folder's default access list says), as the system makes any
// file by default.
struct FileMode {
  mode_t bits;
  bool less_umask;
};
inline constexpr FileMode private_file{0600, false};
inline constexpr FileMode default_file{0666, true};

// Whether the file named by a temporary file's stem itself (the fixed name that earlier
// versions wrote through) is the caller's: only where the next write is meant to replace
// it. Anyone else's file of that name stays.
enum class StemFile { foreign, ours };

// A temporary file named "<stem>.<pid>-<n>", where n counts this process's temporary files:
// no two writers share one, be they threads or processes, so none writes into another's
// file or renames it half-written. It is created exclusively and never through a link,
// locked and marked (see mark_temporary) from the moment it has a name until it has its
// final one, and removed when it is dropped unless it was renamed into place. A writer
// killed at any step leaves nothing, or a file that remove_stale_temp_files removes: the
// file is made unnamed, locked and marked, and only then named. Where the file system has
// no unnamed files it is made under its name, and a writer killed before the mark is set
// leaves an unmarked file that stays.
class TempFile {
public:
  // Creates the file with `mode` from the start; the error is the system's error text.
  static std::expected<TempFile, std::string> create(const std::filesystem::path& stem, FileMode mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Flushes the data to the disk (fsync, repeated when a signal interrupts it); the
  // system's error number, or 0.
  int sync();

  // Closes the file; the system's error number, or 0 (a late write error shows here on
  // some file systems). The lock stays until the file is renamed or dropped.
  int close();

  // Renames the file to `target`; the system's error number, or 0. Without `replace`, a
  // file already at `target` stays and the rename fails with EEXIST. Once renamed, the
  // file is no longer removed when this is dropped.
  int rename_to(const std::filesystem::path& target, bool replace);

private:
  TempFile(std::filesystem::path path, Fd fd, Fd lock)
      : path_(std::move(path)), fd_(std::move(fd)), lock_(std::move(lock)) {}

  std::filesystem::path path_;  // empty once renamed or moved from
  Fd fd_;
  Fd lock_;  // a duplicate of fd_ that holds the lock after close()
};

// Removes what earlier writers left under `stem` in its folder: "<stem>.<pid>-<n>" files
// that remove_if_stale finds stale (the process id in the name is not looked at: a writer
// in another PID namespace is not visible from here), and, when `stem_file` says it is
// ours, whatever stands under `stem` itself (a link there is removed, never followed).
// Every failure is ignored.
void remove_stale_temp_files(const std::filesystem::path& stem, StemFile stem_file);

}  // namespace korvo::base
