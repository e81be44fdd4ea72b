// The chat commands as the dispatcher runs them: each takes its keys in the order the
// page lists them, then resolves the daemon's socket, then acts.
#include "chat/chat.hpp"

#include "daemon/daemon.hpp"
#include "shell/app.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace korvo::chat::command {
namespace {

using shell::Args;
namespace arg = shell::arg;
using ipc::Method;
using ipc::Request;

// The keys chat_send shares with chat_warm, after its own.
struct WarmKeys {
  // Each key may be absent, leaving its field nullopt.
  std::optional<std::string> runner;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::optional<ipc::ApprovalMode> mode;
  std::optional<std::string> local_thread_id;
  std::optional<std::string> local_session_id;
};

// Read after the command's own keys; nothing is checked here, because the caller tests
// args.rejected() once after every key has been read.
WarmKeys read_warm_keys(Args& args) {
  WarmKeys keys;
  keys.runner = args.optional<arg::Text>("runner");
  keys.cwd = args.optional<arg::Text>("cwd");
  keys.model = args.optional<arg::Text>("model");
  keys.mode = args.optional<arg::Enum<ipc::ApprovalMode>>("mode");
  keys.local_thread_id = args.optional<arg::Text>("localThreadId");
  keys.local_session_id = args.optional<arg::Text>("localSessionId");
  return keys;
}

// The daemon's socket, or none when the command has been answered with the error.
std::optional<std::filesystem::path> socket_or_reject(const shell::Invoke& invoke) {
  // On failure the command is already answered with socket_path's error text, so an empty result
  // tells the caller not to answer again.
  auto socket = daemon::socket_path();
  if (!socket) {
    invoke.responder.reject(socket.error());
    return std::nullopt;
  }
  return *std::move(socket);
}

// Answers the command at once with start_stream's result: success, or the still_in_progress
// refusal for a send while a send of the chat runs; the answers reach the page later as events.
void start(const shell::Invoke& invoke, ipc::Uuid chat, StreamKind kind, Request request) {
  if (auto socket = socket_or_reject(invoke)) {
    shell::answer_done(invoke, start_stream(*invoke.app, *std::move(socket), chat, kind, std::move(request)));
  }
}

// chat_cancel and chat_close: the same keys and one exchange with the daemon. A close
// stops the chat's local stream after the exchange, whatever its outcome; a cancel leaves
// the stream to go on until the daemon ends it.
template <Method M>
runtime::Task<void> stop(shell::Invoke invoke) {
  Args args(invoke);
  auto chat = args.required<arg::Uuid>("chatSessionId");
  auto runner = args.optional<arg::Text>("runner");
  auto reason = args.optional<arg::Text>("reason");
  // Checked once after every key is read, so *chat below is dereferenced only when the required
  // key was present.
  if (args.rejected()) {
    co_return;
  }
  auto socket = socket_or_reject(invoke);
  if (!socket) {
    co_return;
  }
  auto sending =
      send_once(Request::make<M>({.chat_session_id = *chat, .runner = std::move(runner), .reason = std::move(reason)}),
                *std::move(socket));
  // The exchange is awaited before any local stream is touched, so for a close the daemon is asked
  // first.
  auto outcome = co_await std::move(sending);
  if constexpr (M == Method::chat_close) {
    stop_stream(invoke.app->state<ChatState>(), *chat);
  }
  // Success for an ack or chat_closed answer, otherwise the failure text that send_once built.
  shell::answer_done(invoke, std::move(outcome));
}

}  // namespace

// A warm-up carries no message; while a send of the chat runs, start_stream makes it do nothing
// instead of failing.
runtime::Task<void> chat_warm(shell::Invoke invoke) {
  Args args(invoke);
  auto chat = args.required<arg::Uuid>("chatSessionId");
  auto keys = read_warm_keys(args);
  if (args.rejected()) {
    co_return;
  }
  auto request = Request::make<Method::chat_warm>({.chat_session_id = *chat,
                                                   .runner = std::move(keys.runner),
                                                   .cwd = std::move(keys.cwd),
                                                   .model = std::move(keys.model),
                                                   .mode = keys.mode,
                                                   .local_thread_id = std::move(keys.local_thread_id),
                                                   .local_session_id = std::move(keys.local_session_id)});
  // A warm-up already running for this chat is replaced and stopped by start_stream.
  start(invoke, *chat, StreamKind::warm, std::move(request));
}

runtime::Task<void> chat_send(shell::Invoke invoke) {
  Args args(invoke);
  auto chat = args.required<arg::Uuid>("chatSessionId");
  // messageId and content are required; a missing one ends the command before any request is
  // built.
  auto message = args.required<arg::Uuid>("messageId");
  auto content = args.required<arg::Text>("content");
  auto keys = read_warm_keys(args);
  if (args.rejected()) {
    co_return;
  }
  auto request = Request::make<Method::chat_send>({.chat_session_id = *chat,
                                                   .message_id = *message,
                                                   .content = *std::move(content),
                                                   .runner = std::move(keys.runner),
                                                   .cwd = std::move(keys.cwd),
                                                   .model = std::move(keys.model),
                                                   .mode = keys.mode,
                                                   .local_thread_id = std::move(keys.local_thread_id),
                                                   .local_session_id = std::move(keys.local_session_id)});
  start(invoke, *chat, StreamKind::send, std::move(request));
}

// Both delegate to stop; the method parameter alone decides, at compile time, whether the local
// stream is stopped afterwards.
runtime::Task<void> chat_cancel(shell::Invoke invoke) { return stop<Method::chat_cancel>(std::move(invoke)); }

runtime::Task<void> chat_close(shell::Invoke invoke) { return stop<Method::chat_close>(std::move(invoke)); }

// Answers one pending approval in a one-shot exchange; the chat's local stream is not touched.
runtime::Task<void> chat_decide(shell::Invoke invoke) {
  Args args(invoke);
  auto chat = args.required<arg::Uuid>("chatSessionId");
  auto approval = args.required<arg::Text>("localApprovalId");
  auto decision = args.required<arg::Enum<ipc::ApprovalDecision>>("decision");
  auto runner = args.optional<arg::Text>("runner");
  if (args.rejected()) {
    co_return;
  }
  auto socket = socket_or_reject(invoke);
  if (!socket) {
    co_return;
  }
  auto request = Request::make<Method::chat_decide>({.chat_session_id = *chat,
                                                     .local_approval_id = *std::move(approval),
                                                     .decision = *decision,
                                                     .runner = std::move(runner)});
  auto sending = send_once(std::move(request), *std::move(socket));
  auto outcome = co_await std::move(sending);
  // The outcome is success for ack or chat_closed and otherwise a failure text.
  shell::answer_done(invoke, std::move(outcome));
}

}  // namespace korvo::chat::command
