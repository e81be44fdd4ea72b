// Chat with an agent through the daemon: the registry of the stream task that runs for
// each chat, the stream task that turns the daemon's answer lines into page events, and
// the chat commands.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/request.hpp"
#include "korvo/ipc/response.hpp"
#include "korvo/ipc/uuid.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvo::chat {

// The page events of a chat stream: one frame per forwarded answer, at most one error as
// a stream's last event.
inline constexpr std::string_view frame_event = "chat://frame";
inline constexpr std::string_view error_event = "chat://error";

inline constexpr std::string_view still_in_progress =
    "a response is still in progress for this chat; wait for it to finish or stop it first";

// A message being answered (send) or a warm-up of the chat (warm).
enum class StreamKind : std::uint8_t { send, warm };

class StreamControl;

// Lets the chat commands stop a stream task. Dropping it stops nothing.
class StreamHandle {
public:
  StreamHandle() = default;
  explicit StreamHandle(std::weak_ptr<StreamControl> control) : control_(std::move(control)) {}

  // Stops the task at its next wait, when it still runs; never waits itself. A task
  // stopped so sends no further event and leaves `ChatState` alone.
  void abort() const;

private:
  std::weak_ptr<StreamControl> control_;
};

// The stream task that counts as a chat's running stream.
struct ChatStreamEntry {
  StreamHandle task;
  std::uint64_t generation = 0;
  StreamKind kind = StreamKind::send;
};

struct ChatStreams {
  std::map<ipc::Uuid, ChatStreamEntry> streams;  // by chat session id
  // The last generation handed out; the first stream of the process gets 1.
  std::uint64_t generation_counter = 0;
};

// The process's one registry of chat streams. The lock is held only for map edits, never
// across a wait; every stream task keeps its own reference, so that it can remove its
// entry when it ends.
class ChatState {
public:
  struct Shared {
    std::mutex mutex;
    ChatStreams value;
  };

  const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Starts the stream task of `chat` that sends `request` and forwards its answers, unless
// the chat's message is still being answered: then a send is refused with
// `still_in_progress` and a warm-up does nothing. A running warm-up is replaced and
// stopped. Returns at once; the answers come as page events.
std::expected<void, std::string> start_stream(shell::App& app, std::filesystem::path socket, ipc::Uuid chat,
                                              StreamKind kind, ipc::Request request);

// What a stream task owns.
struct StreamTask {
  shell::App* app = nullptr;
  std::filesystem::path socket;
  ipc::Request request;
  std::shared_ptr<ChatState::Shared> state;
  ipc::Uuid chat;
  std::uint64_t generation = 0;
  std::shared_ptr<StreamControl> control;
};

// The task: its own connection, one request, and a page event for every answer until the
// stream ends; a failure is its one "chat://error". At its end it removes the chat's
// entry if the entry is still its own. An aborted task stops at its next wait and does
// none of that.
runtime::Task<void> run_stream(StreamTask task);

// Sends one answer to the page as "chat://frame", {"result":kind,"data":...}; an answer
// that cannot be written is dropped.
void emit_frame(shell::App& app, const ipc::Response& answer);

// One exchange over a connection of its own: connect, request, one answer. Ack and
// chat_closed are success; anything else fails with the text the page gets.
runtime::Task<std::expected<void, std::string>> send_once(ipc::Request request, std::filesystem::path socket);

// Removes the chat's entry, whatever its kind and generation, and stops its task.
void stop_stream(ChatState& state, ipc::Uuid chat);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::chat
