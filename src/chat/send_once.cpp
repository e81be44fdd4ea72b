// The one-shot exchanges of chat_cancel, chat_close and chat_decide: a connection of their
// own, one request, one answer, no time limit.
#include "chat/chat.hpp"
#include "chat/failures.hpp"

#include "korvo/ipc/client.hpp"

namespace korvo::chat {

runtime::Task<std::expected<void, std::string>> send_once(ipc::Request request, std::filesystem::path socket) {
  auto connecting = ipc::IpcClient::connect(std::move(socket));
  auto client = co_await std::move(connecting);
  if (!client) {
    co_return std::unexpected(connect_failure(client.error()));
  }
  auto requesting = client->request(std::move(request));
  auto answer = co_await std::move(requesting);
  if (!answer) {
    co_return std::unexpected(request_failure(answer.error()));
  }
  switch (answer->kind()) {
  case ipc::ResponseKind::ack:
  case ipc::ResponseKind::chat_closed: co_return std::expected<void, std::string>();
  case ipc::ResponseKind::error: co_return std::unexpected(daemon_error(*answer->get<ipc::ResponseKind::error>()));
  default: co_return std::unexpected("unexpected response: " + answer->text_form());
  }
}

}  // namespace korvo::chat
