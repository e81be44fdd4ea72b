/*
 * Builds the page's failure texts by putting a fixed phrase before the error's outermost link
 * text, or before the RPC code and message; an error with no links adds an empty text.
 */
#include "chat/failures.hpp"

namespace korvo::chat {

std::string outermost(const ipc::IpcError& error) {
  return error.links.empty() ? std::string() : error.links.front().text;
}

std::string connect_failure(const ipc::IpcError& error) {
  return "connecting to the Korvo daemon: " + outermost(error);
}

std::string request_failure(const ipc::IpcError& error) { return "chat request failed: " + outermost(error); }

std::string daemon_error(const ipc::RpcError& error) {
  return "daemon error " + std::to_string(error.code) + ": " + error.message;
}

}  // namespace korvo::chat
