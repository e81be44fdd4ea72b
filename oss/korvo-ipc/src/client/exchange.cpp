// One request out and its answers in, decoded.
#include "korvo/ipc/client.hpp"

namespace korvo::ipc {
namespace {

IpcError decode_failure(const Error& e) { return IpcError::message(e.text()); }

}  // namespace

// The steps of an exchange are taken here without a task of their own where they can
// complete at once, and the decoded answer is moved straight into the task's result: a
// large answer (a hello's) costs a good part of its decoding each time it is moved.
asio::awaitable<std::expected<Response, IpcError>> IpcClient::request(Request request) {
  // The whole line is built before anything is written, so a request that cannot be
  // written is never sent in part.
  auto line = request.to_line();
  if (!line) {
    co_return std::unexpected(IpcError::message(line.error().text()));
  }
  // On the local socket a request line is written at once; what is left is waited for.
  std::size_t sent = 0;
  auto written = send_now(*line, sent);
  if (!written) {
    co_return std::unexpected(written.error());
  }
  if (!*written) {
    auto sending = send_line(std::string_view(*line).substr(sent));
    if (auto rest = co_await std::move(sending); !rest) {
      co_return std::unexpected(rest.error());
    }
  }
  auto reading = read_line();
  auto answer = co_await std::move(reading);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  std::optional<std::string>& answer_line = *answer;
  if (!answer_line) {
    co_return std::unexpected(IpcError::message("daemon closed IPC at " + path_text(path_)));
  }
  if (auto checked = check_answer_line(*answer_line); !checked) {
    co_return std::unexpected(checked.error());
  }
  auto response = Response::from_json(*answer_line);
  if (!response) {
    co_return std::unexpected(decode_failure(response.error()));
  }
  co_return *std::move(response);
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
  auto response = Response::from_json(*line);
  if (!response) {
    co_return std::unexpected(decode_failure(response.error()));
  }
  co_return std::optional<Response>(*std::move(response));
}

}  // namespace korvo::ipc
