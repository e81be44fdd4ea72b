// Which chat has a stream task running, and the rules that decide whether a new one may
// start.
#include "chat/stream_control.hpp"

#include "shell/app.hpp"
#include "shell/state.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <utility>

namespace korvo::chat {
namespace {

// Starts the task on its own strand with its control's signal as its cancellation slot.
StreamHandle spawn_stream(StreamTask task, const asio::any_io_executor& executor) {
  auto control = std::make_shared<StreamControl>(executor);
  task.control = control;
  StreamHandle handle(control);
  // The completion runs on the strand too, after the task's last step.
  auto done = [control](const std::exception_ptr& error) {
    control->ended();
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        shell::unexpected_stop(std::string("chat stream task failed unexpectedly: ") + e.what());
      } catch (...) {
        shell::unexpected_stop("chat stream task failed unexpectedly");
      }
    }
  };
  auto slot = control->slot();
  // Started through a post, never inline: the caller spawns under the chat lock, and a
  // task that ends without ever waiting (no daemon to connect to) would take that lock on
  // the calling thread.
  asio::post(control->strand(),
             [strand = control->strand(), work = run_stream(std::move(task)), slot, done = std::move(done)]() mutable {
               asio::co_spawn(strand, std::move(work), asio::bind_cancellation_slot(slot, std::move(done)));
             });
  return handle;
}

}  // namespace

void StreamControl::abort() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->ended_) {
      return;
    }
    self->aborted_.store(true, std::memory_order_relaxed);
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

void StreamControl::ended() { ended_ = true; }

void StreamHandle::abort() const {
  if (auto control = control_.lock()) {
    control->abort();
  }
}

std::expected<void, std::string> start_stream(shell::App& app, std::filesystem::path socket, ipc::Uuid chat,
                                              StreamKind kind, ipc::Request request) {
  const auto& shared = app.state<ChatState>().shared();
  std::lock_guard lock(shared->mutex);
  auto& streams = shared->value.streams;
  auto found = streams.find(chat);
  if (found != streams.end() && found->second.kind == StreamKind::send) {
    if (kind == StreamKind::send) {
      return std::unexpected(std::string(still_in_progress));
    }
    return {};
  }
  std::uint64_t generation = ++shared->value.generation_counter;
  // Spawned and entered under one holding of the lock: a task that ends at once still
  // finds its entry when it takes the lock to remove it.
  auto handle = spawn_stream(StreamTask{.app = &app,
                                        .socket = std::move(socket),
                                        .request = std::move(request),
                                        .state = shared,
                                        .chat = chat,
                                        .generation = generation,
                                        .control = nullptr},
                             app.runtime().executor());
  ChatStreamEntry entry{.task = std::move(handle), .generation = generation, .kind = kind};
  if (found == streams.end()) {
    streams.emplace(chat, std::move(entry));
  } else {
    // A warm-up gives way.
    std::exchange(found->second, std::move(entry)).task.abort();
  }
  return {};
}

void stop_stream(ChatState& state, ipc::Uuid chat) {
  const auto& shared = state.shared();
  std::lock_guard lock(shared->mutex);
  auto found = shared->value.streams.find(chat);
  if (found == shared->value.streams.end()) {
    return;
  }
  auto task = std::move(found->second.task);
  shared->value.streams.erase(found);
  task.abort();
}

}  // namespace korvo::chat
