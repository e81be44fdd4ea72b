// Where a download waits until it is verified. An AppImage is written to an unnamed file
// (O_TMPFILE) beside the AppImage, so that nothing is left behind whatever ends the program,
// a kill or a quit during the download included; it gets a name only to be renamed into
// place. Where the file system has no unnamed files, it is a named file. Either is locked
// and marked as a temporary file of ours (base/temp_file.hpp) while it is written, so that
// the clean-up at a later start removes it only once the program that wrote it is gone.
//
// A package is written to a memory file (memfd) that is sealed before it is verified: no
// process can change it any more, the user's other processes included, so the package tool
// that runs as the administrator installs exactly the bytes that were verified. It needs
// no clean-up: it goes with the program.
#pragma once

#include "base/child_process.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvo::updates {

class TempDownload {
public:
  // A file to replace `target` with: beside it, so that the final rename is atomic, and
  // named ".<target's name>.update-XXXXXX" while it has a name.
  static std::expected<TempDownload, std::string> beside(const std::filesystem::path& target);
  // A package file in memory, writable until it is sealed.
  static std::expected<TempDownload, std::string> package();

  TempDownload(TempDownload&& other) noexcept;
  TempDownload& operator=(TempDownload&&) = delete;
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  // Removes whatever has a name and was not moved into place.
  ~TempDownload();

  int fd() const { return fd_.get(); }

  // Moves the file into the place of the target given to `beside`.
  std::expected<void, std::string> replace_target();
  // Seals the package file against every change, and gives the path by which another
  // process opens it for as long as this one keeps it: the path of this process's
  // descriptor under /proc.
  std::expected<std::filesystem::path, std::string> seal_package();

private:
  TempDownload() = default;

  std::filesystem::path target_;  // beside: the file to replace
  base::Fd fd_;
  std::filesystem::path named_;  // the file's name once it has one; removed at the end
};

// Removes the temporary files that installs of ended programs left beside `appimage` (none
// given: none looked for): the marked ones that no running install holds locked. The
// package folders that earlier versions made in the temporary folder carry no mark and
// are left alone: a name like theirs is no proof.
void remove_stale_downloads(const std::optional<std::filesystem::path>& appimage);

}  // namespace korvo::updates
