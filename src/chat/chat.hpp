// Chat with an agent through the daemon: the streams' state object (which chat has a
// stream task running) and the chat commands.
#pragma once

#include "runtime/sync.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/records.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvo::chat {

// A stream task of one chat; `cancel` ends it.
struct RunningStream {
  std::uint64_t generation = 0;
  runtime::Signal cancel;
};

struct ChatStreams {
  std::map<std::string, RunningStream> streams;  // by chat session id
  std::uint64_t next_generation = 0;
};

struct ChatState {
  struct Guarded {
    std::mutex mutex;
    ChatStreams value;
  };
  // Shared so that a stream task can remove its own entry after the command returned.
  std::shared_ptr<Guarded> inner = std::make_shared<Guarded>();
};

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
using ChatSessionId = not_built::Required<shell::arg::Uuid, "chatSessionId">;
using Runner = not_built::Optional<shell::arg::Text, "runner">;
using Mode = not_built::Optional<shell::arg::Enum<ipc::ApprovalMode>, "mode">;
using Cwd = not_built::Optional<shell::arg::Text, "cwd">;
using Model = not_built::Optional<shell::arg::Text, "model">;
using LocalThreadId = not_built::Optional<shell::arg::Text, "localThreadId">;
using LocalSessionId = not_built::Optional<shell::arg::Text, "localSessionId">;
using Reason = not_built::Optional<shell::arg::Text, "reason">;
inline constexpr std::array commands{
    shell::async_command("chat_warm",
                         not_built::command<ChatSessionId, Runner, Cwd, Model, Mode, LocalThreadId, LocalSessionId>),
    shell::async_command("chat_send", not_built::command<ChatSessionId, not_built::Required<shell::arg::Uuid, "messageId">,
                                                         not_built::Required<shell::arg::Text, "content">, Runner, Cwd,
                                                         Model, Mode, LocalThreadId, LocalSessionId>),
    shell::async_command("chat_close", not_built::command<ChatSessionId, Runner, Reason>),
    shell::async_command("chat_cancel", not_built::command<ChatSessionId, Runner, Reason>),
    shell::async_command("chat_decide",
                         not_built::command<ChatSessionId, not_built::Required<shell::arg::Text, "localApprovalId">,
                                            not_built::Required<shell::arg::Enum<ipc::ApprovalDecision>, "decision">,
                                            Runner>),
};

}  // namespace korvo::chat
