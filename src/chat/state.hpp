// The chat streams' state object: which chat has a stream task running.
#pragma once

#include "runtime/sync.hpp"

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

}  // namespace korvo::chat
