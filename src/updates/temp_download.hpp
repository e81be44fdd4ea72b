// Where a download waits until it is verified. It is written to an unnamed file (O_TMPFILE)
// in the folder where it will be needed, so that nothing is left behind whatever ends the
// program, a kill or a quit during the download included; it gets a name only once it has
// been verified. Where the file system has no unnamed files, it is a named file whose name
// the clean-up at the next start knows. A named file or folder is locked (flock) while its
// install runs, so that the clean-up of a program started in another session leaves it.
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
  // A package file: in the temporary folder, named "update.<extension>" in a private
  // folder "korvo-update-XXXXXX" once it has a name.
  static std::expected<TempDownload, std::string> package(std::string extension);

  TempDownload(TempDownload&& other) noexcept;
  TempDownload& operator=(TempDownload&&) = delete;
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  // Removes whatever has a name and was not moved into place.
  ~TempDownload();

  int fd() const { return fd_.get(); }

  // Moves the file into the place of the target given to `beside`.
  std::expected<void, std::string> replace_target();
  // The package file's path, named now if it was not yet.
  std::expected<std::filesystem::path, std::string> package_path();

private:
  TempDownload() = default;

  std::filesystem::path target_;  // beside: the file to replace
  std::string extension_;         // package
  base::Fd fd_;
  std::filesystem::path named_;                  // the file's name once it has one; removed at the end
  std::optional<std::filesystem::path> folder_;  // a package's private folder
  base::Fd folder_lock_;
};

// Removes what installs that ended with their program left behind: the temporary files of
// `appimage` beside it (none given: none looked for) and the package folders in the
// temporary folder, each unless a running install holds it locked.
void remove_stale_downloads(const std::optional<std::filesystem::path>& appimage);

}  // namespace korvo::updates
