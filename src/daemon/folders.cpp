// Working folders: comparing paths by their components, and whether a candidate folder
// is already taken.
#include "daemon/daemon.hpp"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

namespace korvo::daemon {
namespace {

// The root (as "/"), then each non-empty piece between separators; a "." piece counts
// only at the very start of a relative path.
std::vector<std::string_view> components(const std::filesystem::path& path) {
  std::string_view text = path.native();
  std::vector<std::string_view> out;
  if (text.starts_with('/')) {
    out.emplace_back("/");
  }
  bool first = true;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view piece = text.substr(i, end - i);
    bool leading_dot = first && out.empty() && piece == ".";
    if (!piece.empty() && (piece != "." || leading_dot)) {
      out.push_back(piece);
    }
    first = false;
    i = end + 1;
  }
  return out;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = components(path);
  auto r = components(root);
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool folder_in_use(std::span<const std::filesystem::path> folders, const std::filesystem::path& candidate) {
  for (const auto& folder : folders) {
    if (same_path(folder, candidate)) {
      return true;
    }
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(candidate.c_str()), closedir);
  if (!dir) {
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      // An entry that cannot be read still is one.
      return errno != 0;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      return true;
    }
  }
}

}  // namespace korvo::daemon
