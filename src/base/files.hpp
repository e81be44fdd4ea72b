// File-system helpers shared by the subsystems that write the user's files: the system's
// error texts, folders and files created with a mode, atomic replacement of a file, and
// removal of a folder tree that never follows a symbolic link.
#pragma once

#include <sys/types.h>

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
// system's error text (a folder in the file's place fails as the read does).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, repeating interrupted and short writes; a write that
// reports zero bytes fails with "failed to write whole buffer".
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Why an atomic write failed, with the step's text: "creating {temp}: {reason}",
// "writing {temp}: {reason}" or "renaming into {target}: {reason}".
struct AtomicWriteError {
  enum class Step { create, write, rename };
  Step step{};
  std::filesystem::path path;  // the temporary file, or the target for a rename
  std::string reason;
  std::string text() const;
};

// Replaces `target` with `bytes` in one step: the bytes go to `temp` (a file in the same
// folder that the caller names), created with mode 0600 from the start (and set to 0600
// when it was left over by an earlier write), written whole and flushed to the disk, then
// renamed over `target`, and the folder is flushed so that the rename lasts. A reader sees
// the whole old file or the whole new one. After a failed write or rename `temp` stays
// behind; the next write truncates and reuses it.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp, std::string_view bytes);

// Removes a folder with everything below it through open folder handles, never following
// a symbolic link: a link met inside the tree is removed itself, and a link in `path`'s own
// place is removed, its target left alone. A missing path counts as removed; any other
// failure stops at once with the system's error text.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// The same, except for a symbolic link in `path`'s own place (data that a user keeps on
// another disk): the folder it points to is emptied through an open handle, links inside
// it removed and never followed, and then the link itself is removed; the emptied folder
// stays. A link that points nowhere, or to something that is no folder, is removed alone.
std::expected<void, std::string> remove_tree_through_link(const std::filesystem::path& path);

}  // namespace korvo::base
