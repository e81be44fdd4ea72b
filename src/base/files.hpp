// File-system helpers shared by the subsystems that read and write the user's files: the
// system's error texts, folders and files created with a mode, bounded reads of files that
// anyone could have put in place, atomic replacement of a file, and removal of a folder
// tree that never follows a symbolic link.
#pragma once

#include "base/fd.hpp"
#include "base/temp_file.hpp"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvo::base {

// What a path holding a NUL byte fails with: the system would cut the path there.
inline constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";

bool has_nul(const std::filesystem::path& path);

// The system's description of an error number followed by " (os error N)".
std::string os_error(int error);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Creates the folder and every missing folder above it with `mode` (before the umask);
// folders that exist already, also when another thread has just made them, are fine and
// keep their mode. The error is the system's error text.
std::expected<void, std::string> make_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// Sets the mode of a file or folder, repeating the call when a signal interrupts it;
// false when it failed (a path with a NUL byte is never touched).
bool set_mode(const std::filesystem::path& path, mode_t mode);

// Opens `path` for writing, created with `mode` (before the umask) when missing and
// truncated when present; the descriptor is closed on exec. The error is the system's
// error text.
std::expected<int, std::string> create_file(const std::filesystem::path& path, mode_t mode);

// The whole content of a file, reads interrupted by a signal repeated. The error is the
// system's error text (a folder in the file's place fails as the read does). Only for
// files that the program owns by construction: see read_regular_file for the others.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Why a file that the program does not own could not be opened or read.
struct ReadError {
  enum class Kind {
    system,       // the system refused: `number` says why (ENOENT, EACCES, EISDIR for a folder)
    not_regular,  // a FIFO, socket or device node, or a link to one
    too_large,    // more bytes than the reader's limit
  };
  Kind kind = Kind::system;
  int number = 0;
  std::string text;  // the system's error text, "not a regular file", or "larger than {limit}"

  bool missing() const { return kind == Kind::system && number == ENOENT; }
};

// An open regular file and what fstat said of it.
struct RegularFile {
  Fd fd;
  std::uint64_t size = 0;
  mode_t mode = 0;  // the permission bits
};

// Opens for reading a file that the program does not own by construction (one that the
// user, another program or an attacker may have put in its place): a symbolic link is
// followed, but nothing that is not a regular file is ever opened, so a FIFO cannot block
// the caller and opening a device has no effect. A folder fails with the system's EISDIR
// text. A size above `max_bytes` fails as too large. A file on which another process
// holds a lease is waited for as a blocking open would, but for `hold_wait` at most
// (base/file_lock.hpp); then the open fails with the system's EWOULDBLOCK text.
std::expected<RegularFile, ReadError> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The whole content of such a file, at most `max_bytes` of it: a file that is larger, or
// grows past the limit while it is read, fails as too large.
std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Copies everything from `from` (read to its end) to `to`, at most `max_bytes`; more fails
// with the too-large text. The error is the system's error text.
std::expected<void, std::string> copy_contents(int from, int to, std::uint64_t max_bytes);

// "larger than 16 MiB": the text of a too-large file.
std::string larger_than(std::uint64_t max_bytes);

// Writes all of `bytes` to `fd`, repeating interrupted and short writes; a write that
// reports zero bytes fails with "failed to write whole buffer".
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// The same, counting in `written` the bytes that reached the file, also when a later write
// fails (a full disk takes part of a buffer and then refuses the rest).
std::expected<void, std::string> write_all(int fd, std::string_view bytes, std::size_t& written);

// Why an atomic write failed, with the step's text: "creating {temp}: {reason}",
// "writing {temp}: {reason}" or "renaming into {target}: {reason}". The temporary file is
// named by its stem (the name every writer starts from), since the file itself is gone.
struct AtomicWriteError {
  enum class Step { create, write, rename };
  Step step{};
  std::filesystem::path path;  // the temporary file's stem, or the target for a rename
  std::string reason;
  std::string text() const;
};

// Replaces `target` with `bytes` in one step. The bytes go to a temporary file of its own
// beside it (see TempFile: `temp_stem` with a suffix that no other writer uses, created
// exclusively with `mode`, which the file keeps), written whole and flushed to the disk,
// then renamed over `target`, and the folder is flushed so that the rename lasts. A reader
// sees the whole old file or the whole new one, also while other threads or processes
// write. What earlier writers left under the stem is removed first
// (remove_stale_temp_files with `stem_file`), and the temporary file does not stay after a
// failure.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp_stem, std::string_view bytes,
                                                        StemFile stem_file, FileMode mode);

// Flushes a folder's entries to the disk (fsync of the folder), so that a rename or a new
// file in it lasts through a crash; the system's error number, or 0.
int sync_folder(const std::filesystem::path& folder);

// Removes a folder with everything below it through open folder handles, never following
// a symbolic link: a link met inside the tree is removed itself, and a link in `path`'s own
// place is removed, its target left alone. A missing path counts as removed; any other
// failure stops at once with the system's error text.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// The same for the entry `name` of the open folder `folder`: a link there is removed
// itself. A missing entry counts as removed.
std::expected<void, std::string> remove_tree_at(int folder, const char* name);

}  // namespace korvo::base
