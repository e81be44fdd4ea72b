/*
 * Hands a command its single answer through shared state: the first reply wins, and a responder
 * destroyed unanswered rejects.
 */
#include "shell/invoke.hpp"

namespace korvo::shell {

Responder::~Responder() {
  if (state_ && !state_->answered.load()) {
    reject("the command ended without an answer");
  }
}

void Responder::reply(Reply r) const {
  // exchange sets the flag and returns its old value, so even racing replies reach the sink only
  // once.
  if (!state_ || state_->answered.exchange(true)) {
    return;
  }
  state_->sink(std::move(r));
}

void Responder::resolve_json(std::string json) const {
  reply(Reply{.kind = Reply::Kind::json, .json = std::move(json)});
}

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  reply(Reply{.kind = Reply::Kind::bytes, .bytes = std::move(bytes)});
}

void Responder::reject(std::string text) const { reply(Reply{.kind = Reply::Kind::error, .error = std::move(text)}); }

bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace korvo::shell
