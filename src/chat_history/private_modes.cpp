#include "chat_history/files.hpp"
#include "chat_history/history.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace korvo::chat_history {
namespace {

void set_mode(const std::filesystem::path& path, mode_t mode) {
  // A NUL would make the system change the mode of a shorter path.
  if (has_nul(path)) {
    return;
  }
  while (::chmod(path.c_str(), mode) != 0 && errno == EINTR) {
  }
}

}  // namespace

void set_dir_private(const std::filesystem::path& path) { set_mode(path, 0700); }

void set_file_private(const std::filesystem::path& path) { set_mode(path, 0600); }

}  // namespace korvo::chat_history
