// The stream task: one connection to the daemon, one request, and every answer line
// forwarded to the page until the stream ends. Nothing of a chat is logged.
#include "chat/failures.hpp"
#include "chat/stream_control.hpp"

#include "shell/app.hpp"
#include "shell/json_text.hpp"

#include "korvo/ipc/client.hpp"

#include <asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace korvo::chat {
namespace {

using ipc::ResponseKind;

// How a stream ended: normally, or with the message of its "chat://error".
struct Ending {
  std::optional<std::string> message;
};

Ending failed(std::string message) { return Ending{std::move(message)}; }

// Forwards one answer. Gives the ending when the answer ends the stream.
std::optional<Ending> forward(shell::App& app, const ipc::Response& answer) {
  switch (answer.kind()) {
  case ResponseKind::ack: return Ending{};
  case ResponseKind::error: return failed(daemon_error(*answer.get<ResponseKind::error>()));
  case ResponseKind::chat_message_completed:
  case ResponseKind::chat_failed:
  case ResponseKind::chat_closed: emit_frame(app, answer); return Ending{};
  default: emit_frame(app, answer); return std::nullopt;
  }
}

// Reads and forwards answers until the stream ends; none when the task was aborted, which
// it notices after each wait.
runtime::Task<std::optional<Ending>> forward_answers(StreamTask& task) {
  const StreamControl& control = *task.control;
  auto connecting = ipc::IpcClient::connect(task.socket);
  auto client = co_await std::move(connecting);
  if (control.aborted()) {
    co_return std::nullopt;
  }
  if (!client) {
    co_return failed(connect_failure(client.error()));
  }
  auto requesting = client->request(std::move(task.request));
  auto first = co_await std::move(requesting);
  if (control.aborted()) {
    co_return std::nullopt;
  }
  if (!first) {
    co_return failed(request_failure(first.error()));
  }
  ipc::Response answer = *std::move(first);
  for (;;) {
    if (auto ending = forward(*task.app, answer)) {
      co_return ending;
    }
    // Each frame is handed on before the next line is read, so the page sees the
    // daemon's order.
    auto reading = client->next_response();
    auto next = co_await std::move(reading);
    if (control.aborted()) {
      co_return std::nullopt;
    }
    if (!next) {
      co_return failed(outermost(next.error()));
    }
    auto& response = *next;
    if (!response) {
      co_return failed("the Korvo daemon closed the chat stream before it completed");
    }
    answer = std::move(*response);
  }
}

void emit_error(shell::App& app, const ipc::Uuid& chat, std::string_view message) {
  std::string payload = "{\"chat_session_id\":\"";
  chat.append_to(payload);
  payload += "\",\"message\":";
  payload += shell::json_string(message);
  payload += '}';
  app.emit(error_event, std::move(payload));
}

// Removes the chat's entry if it is still this task's: a newer stream may have taken its
// place, and that one stays.
void remove_own_entry(const StreamTask& task) {
  std::lock_guard lock(task.state->mutex);
  auto& streams = task.state->value.streams;
  auto found = streams.find(task.chat);
  if (found != streams.end() && found->second.generation == task.generation) {
    streams.erase(found);
  }
}

}  // namespace

void emit_frame(shell::App& app, const ipc::Response& answer) {
  auto json = answer.to_json();
  if (json) {
    app.emit(frame_event, *std::move(json));
  }
}

runtime::Task<void> run_stream(StreamTask task) {
  // An abort cancels the wait the task is in; the task then looks at its control instead
  // of unwinding by an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto streaming = forward_answers(task);
  auto ending = co_await std::move(streaming);
  if (!ending) {
    co_return;
  }
  if (ending->message) {
    emit_error(*task.app, task.chat, *ending->message);
  }
  remove_own_entry(task);
}

}  // namespace korvo::chat
