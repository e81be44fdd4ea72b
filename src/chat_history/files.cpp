#include "chat_history/files.hpp"

#include "chat_history/history.hpp"

#include "korvo/ipc/client.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvo::chat_history {
namespace {

bool is_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts a folder found in the way (made by someone else meanwhile) as made.
int make_one(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    return 0;
  }
  int e = errno;
  return is_dir(path) ? 0 : e;
}

}  // namespace

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::string os_error(int error) {
  char buffer[256];
  // The GNU form: gives a pointer to the text, which need not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path) {
  if (has_nul(path)) {
    return std::unexpected(std::string(nul_in_path));
  }
  // Walk up until a folder exists or can be made, then make the missing ones downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = path;
  while (!at.empty()) {
    if (::mkdir(at.c_str(), 0777) == 0) {
      break;
    }
    int e = errno;
    if (e != ENOENT) {
      if (is_dir(at)) {
        break;
      }
      return std::unexpected(os_error(e));
    }
    auto parent = at.parent_path();
    if (parent == at) {
      return std::unexpected(os_error(e));
    }
    missing.push_back(at);
    at = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (int e = make_one(*it); e != 0) {
      return std::unexpected(os_error(e));
    }
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) { return ipc::lossy_utf8(path.native()); }

}  // namespace korvo::chat_history
