// Clearing an account's history: its chat folder and its engine home go, its settings
// stay.
#include "chat_history/history.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace korvo::chat_history {
namespace {

// What the history itself is inside the chat folder: the database with the files SQLite
// keeps beside it, and the work folders.
constexpr std::array database_files{"history.db", "history.db-wal", "history.db-shm", "history.db-journal"};
constexpr const char* work_folders = "workdirs";

bool is_link(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The chat folder kept elsewhere behind a link in its own place (a user whose data lives
// on another disk): removing the link alone would leave the history there while the page
// is told it is gone, and emptying the folder it points to would take the user's other
// data along. So only the history's own names go, through a handle on that folder (a link
// swapped in meanwhile changes nothing), then the link.
std::expected<void, std::string> clear_linked_chat_folder(const std::filesystem::path& link) {
  auto failed = [&](int error) {
    return std::unexpected("removing chat history " + base::path_text(link) + ": " + base::os_error(error));
  };
  base::Fd folder(::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
    return failed(errno);
  }
  // A link that leads nowhere, or to something that is no folder, holds no history.
  if (folder) {
    for (const char* name : database_files) {
      if (::unlinkat(folder.get(), name, 0) != 0 && errno != ENOENT) {
        return failed(errno);
      }
    }
    if (auto removed = base::remove_tree_at(folder.get(), work_folders); !removed) {
      return std::unexpected("removing chat history " + base::path_text(link) + ": " + removed.error());
    }
  }
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
    return failed(errno);
  }
  return {};
}

std::expected<void, std::string> clear_chat_folder(const std::filesystem::path& folder) {
  if (is_link(folder)) {
    return clear_linked_chat_folder(folder);
  }
  return remove_tree(folder, "chat history");
}

// The engine home holds the engine's own files, and we cannot tell which of them are the
// history: through a link in its place nothing is removed, and the user hears why.
std::expected<void, std::string> clear_engine_home(const std::filesystem::path& home) {
  if (is_link(home)) {
    return std::unexpected("removing engine history " + base::path_text(home) +
                           ": it is a symbolic link; neither it nor what it points to was removed");
  }
  return remove_tree(home, "engine history");
}

}  // namespace

std::expected<void, std::string> clear_history(const base::AppPaths& paths, std::string_view account) {
  auto name = base::account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto chat = clear_chat_folder(paths.chat / *name);
  // The engine home goes even when the chat folder could not be removed.
  auto home = base::account_engine_home(paths.accounts, account);
  if (!home) {
    return std::unexpected(home.error());
  }
  auto engine = clear_engine_home(*home);
  if (!chat) {
    return chat;
  }
  return engine;
}

}  // namespace korvo::chat_history
