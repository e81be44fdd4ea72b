// The chat commands: each row takes its keys in the order the page lists them; the body
// then resolves the daemon's socket and acts.
#include "chat/chat.hpp"

#include "daemon/daemon.hpp"
#include "shell/app.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace korvo::chat {
namespace {

namespace key = shell::key;
using ipc::Method;
using ipc::Request;
using shell::async;
using Done = std::expected<void, std::string>;
using Text = std::optional<std::string>;

// Passes socket_path's error text on as the command's failure; otherwise start_stream registers
// the stream and returns at once.
std::expected<void, std::string> start(shell::App& app, ipc::Uuid chat, StreamKind kind, Request request) {
  auto socket = daemon::socket_path();
  if (!socket) {
    return std::unexpected(socket.error());
  }
  return start_stream(app, *std::move(socket), chat, kind, std::move(request));
}

// A plain function, not a task: it only registers a stream and returns, while the answers come
// later as page events.
Done chat_warm(shell::App& app, ipc::Uuid chat, Text runner, Text cwd, Text model,
               std::optional<ipc::ApprovalMode> mode, Text local_thread_id, Text local_session_id) {
  auto request = Request::make<Method::chat_warm>({.chat_session_id = chat,
                                                   .runner = std::move(runner),
                                                   .cwd = std::move(cwd),
                                                   .model = std::move(model),
                                                   .mode = mode,
                                                   .local_thread_id = std::move(local_thread_id),
                                                   .local_session_id = std::move(local_session_id)});
  return start(app, chat, StreamKind::warm, std::move(request));
}

// Like chat_warm plus the message id and its content; a send of the chat that is still running
// makes start_stream refuse this one.
Done chat_send(shell::App& app, ipc::Uuid chat, ipc::Uuid message, std::string content, Text runner, Text cwd,
               Text model, std::optional<ipc::ApprovalMode> mode, Text local_thread_id, Text local_session_id) {
  auto request = Request::make<Method::chat_send>({.chat_session_id = chat,
                                                   .message_id = message,
                                                   .content = std::move(content),
                                                   .runner = std::move(runner),
                                                   .cwd = std::move(cwd),
                                                   .model = std::move(model),
                                                   .mode = mode,
                                                   .local_thread_id = std::move(local_thread_id),
                                                   .local_session_id = std::move(local_session_id)});
  return start(app, chat, StreamKind::send, std::move(request));
}

// chat_cancel and chat_close: the same keys and one exchange with the daemon. A close
// stops the chat's local stream after the exchange, whatever its outcome; a cancel leaves
// the stream to go on until the daemon ends it.
template <Method M>
runtime::Task<Done> stop(shell::App& app, ipc::Uuid chat, Text runner, Text reason) {
  // A socket failure returns before any exchange, so a close then leaves the local stream running.
  auto socket = daemon::socket_path();
  if (!socket) {
    co_return std::unexpected(socket.error());
  }
  auto sending =
      send_once(Request::make<M>({.chat_session_id = chat, .runner = std::move(runner), .reason = std::move(reason)}),
                *std::move(socket));
  auto outcome = co_await std::move(sending);
  // Reached whatever the exchange's outcome, so a daemon failure still stops the local stream, and
  // that failure is still returned.
  if constexpr (M == Method::chat_close) {
    stop_stream(app.state<ChatState>(), chat);
  }
  co_return outcome;
}

// Takes no App: deciding an approval touches neither the chat state nor any stream.
runtime::Task<Done> chat_decide(ipc::Uuid chat, std::string approval, ipc::ApprovalDecision decision, Text runner) {
  auto socket = daemon::socket_path();
  if (!socket) {
    co_return std::unexpected(socket.error());
  }
  auto request = Request::make<Method::chat_decide>({.chat_session_id = chat,
                                                     .local_approval_id = std::move(approval),
                                                     .decision = decision,
                                                     .runner = std::move(runner)});
  auto sending = send_once(std::move(request), *std::move(socket));
  auto outcome = co_await std::move(sending);
  co_return outcome;
}

using approval_mode = key::optional<"mode", shell::arg::Enum<ipc::ApprovalMode>>;
using approval_decision = key::required<"decision", shell::arg::Enum<ipc::ApprovalDecision>>;

// One row per command: its name, its function and its keys, listed in the order of the function's
// parameters after App&. chat_close and chat_cancel share the stop template and differ only in its
// method.
constexpr std::array table{
    async<"chat_warm", chat_warm, key::uuid<"chatSessionId">, key::optional_text<"runner">, key::optional_text<"cwd">,
          key::optional_text<"model">, approval_mode, key::optional_text<"localThreadId">,
          key::optional_text<"localSessionId">>(),
    async<"chat_send", chat_send, key::uuid<"chatSessionId">, key::uuid<"messageId">, key::text<"content">,
          key::optional_text<"runner">, key::optional_text<"cwd">, key::optional_text<"model">, approval_mode,
          key::optional_text<"localThreadId">, key::optional_text<"localSessionId">>(),
    async<"chat_close", stop<Method::chat_close>, key::uuid<"chatSessionId">, key::optional_text<"runner">,
          key::optional_text<"reason">>(),
    async<"chat_cancel", stop<Method::chat_cancel>, key::uuid<"chatSessionId">, key::optional_text<"runner">,
          key::optional_text<"reason">>(),
    async<"chat_decide", chat_decide, key::uuid<"chatSessionId">, key::text<"localApprovalId">, approval_decision,
          key::optional_text<"runner">>(),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole program.
std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::chat
