// The history's file helpers: private modes and tree removal with the history's texts.
#include "chat_history/history.hpp"

#include "base/files.hpp"

namespace korvo::chat_history {

void set_dir_private(const std::filesystem::path& path) { base::set_mode(path, 0700); }

void set_file_private(const std::filesystem::path& path) { base::set_mode(path, 0600); }

std::expected<void, std::string> remove_tree(const std::filesystem::path& path, std::string_view label) {
  auto removed = base::remove_tree(path);
  if (!removed) {
    return std::unexpected("removing " + std::string(label) + " " + base::path_text(path) + ": " + removed.error());
  }
  return {};
}

}  // namespace korvo::chat_history
