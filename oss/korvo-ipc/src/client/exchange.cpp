// One request out and its answers in, decoded.
#include "korvo/ipc/client.hpp"

namespace korvo::ipc {
namespace {

std::expected<Response, IpcError> decode(const std::string& line) {
  auto response = Response::from_json(line);
  if (!response) {
    return std::unexpected(IpcError::message(response.error().text()));
  }
  return *std::move(response);
}

}  // namespace

asio::awaitable<std::expected<Response, IpcError>> IpcClient::request(Request request) {
  // The whole line is built before anything is written, so a request that cannot be
  // written is never sent in part.
  auto line = request.to_line();
  if (!line) {
    co_return std::unexpected(IpcError::message(line.error().text()));
  }
  auto sending = send_line(*line);
  if (auto sent = co_await std::move(sending); !sent) {
    co_return std::unexpected(sent.error());
  }
  auto reading = read_answer_line();
  auto answer = co_await std::move(reading);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  const std::optional<std::string>& answer_line = *answer;
  if (!answer_line) {
    co_return std::unexpected(IpcError::message("daemon closed IPC at " + path_text(path_)));
  }
  co_return decode(*answer_line);
}

asio::awaitable<std::expected<std::optional<Response>, IpcError>> IpcClient::next_response() {
  auto reading = read_answer_line();
  auto answer = co_await std::move(reading);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  const std::optional<std::string>& line = *answer;
  if (!line) {
    co_return std::optional<Response>();
  }
  auto response = decode(*line);
  if (!response) {
    co_return std::unexpected(response.error());
  }
  co_return std::optional<Response>(*std::move(response));
}

}  // namespace korvo::ipc
