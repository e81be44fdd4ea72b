#include "chat_history/history.hpp"

namespace korvo::chat_history {

std::expected<void, std::string> clear_history(const main::AppPaths& paths, std::string_view account) {
  auto name = account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto chat = remove_tree(paths.chat / *name, "chat history");
  // The engine home goes even when the chat folder could not be removed.
  auto home = main::account_engine_home(paths.accounts, account);
  if (!home) {
    return std::unexpected(home.error());
  }
  auto engine = remove_tree(*home, "engine history");
  if (!chat) {
    return chat;
  }
  return engine;
}

}  // namespace korvo::chat_history
