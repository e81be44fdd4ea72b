#include "chat_history/history.hpp"

namespace korvo::chat_history {

// A history folder kept elsewhere behind a link in its own place (a user whose data lives
// on another disk) is emptied through the link: removing the link alone would leave the
// history on that disk while the page is told it is gone.
std::expected<void, std::string> clear_history(const main::AppPaths& paths, std::string_view account) {
  auto name = account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto chat = remove_tree(paths.chat / *name, "chat history", OwnLink::follow);
  // The engine home goes even when the chat folder could not be removed.
  auto home = main::account_engine_home(paths.accounts, account);
  if (!home) {
    return std::unexpected(home.error());
  }
  auto engine = remove_tree(*home, "engine history", OwnLink::follow);
  if (!chat) {
    return chat;
  }
  return engine;
}

}  // namespace korvo::chat_history
