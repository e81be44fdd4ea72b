// Temporary files: a file is written under a name of its own beside the file it is to
// become and reaches its final name whole, with one rename, or not at all.
#pragma once

#include "base/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace korvo::base {

// A temporary file named "<stem>.<pid>-<n>", where n counts this process's temporary files:
// no two writers share one, be they threads or processes, so none writes into another's
// file or renames it half-written. It is created exclusively and never through a link, and
// removed when it is dropped unless it was renamed into place.
class TempFile {
public:
  // Creates the file with exactly `mode` (whatever the umask); the error is the system's
  // error text.
  static std::expected<TempFile, std::string> create(const std::filesystem::path& stem, mode_t mode);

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
  // some file systems).
  int close();

  // Renames the file to `target`; the system's error number, or 0. Without `replace`, a
  // file already at `target` stays and the rename fails with EEXIST. Once renamed, the
  // file is no longer removed when this is dropped.
  int rename_to(const std::filesystem::path& target, bool replace);

private:
  TempFile(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;  // empty once renamed or moved from
  Fd fd_;
};

// Removes what earlier writers left under `stem` in its folder: a file named `stem` itself
// (the fixed name that older versions wrote through) and "<stem>.<pid>-<n>" files of
// processes that have ended (killed in the middle of a write). Links are removed, never
// followed; folders and the files of running processes are left. Every failure is
// ignored: a leftover does no harm besides its space.
void remove_stale_temp_files(const std::filesystem::path& stem);

}  // namespace korvo::base
