// A command from the page: its name, its arguments (a JSON object text or raw bytes),
// the webview that sent it, and a responder that answers it exactly once.
#pragma once

#include "korvo/ipc/value.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvo::shell {

class App;
class Window;

// The answer to one command.
struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string json;                 // Kind::json: the value as JSON text
  std::vector<std::uint8_t> bytes;  // Kind::bytes
  std::string error;                // Kind::error: the text the page's promise rejects with
};

// Answers a command once; later answers are ignored. A responder dropped without an
// answer rejects the command, so no page promise is left waiting.
class Responder {
public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string json) const;
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;
  void reject(std::string text) const;
  void reply(Reply reply) const;
  bool answered() const;

private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// The arguments: the argument object as the page sent it (read once by the bridge), or a
// raw byte payload.
using InvokeBody = std::variant<ipc::Value, std::vector<std::uint8_t>>;

struct Invoke {
  std::string command;
  InvokeBody body;
  App* app = nullptr;
  std::shared_ptr<Window> webview;  // main thread only
  std::string webview_label;        // a copy that workers may read
  std::string origin;               // the calling frame's origin, as the webview sent it
  Responder responder;

  bool has_bytes() const { return std::holds_alternative<std::vector<std::uint8_t>>(body); }
  // The argument object's member `key`, or null when absent or when the arguments are
  // no object or bytes.
  const ipc::Value* arg(std::string_view key) const {
    const auto* v = std::get_if<ipc::Value>(&body);
    return v ? v->find(key) : nullptr;
  }
};

}  // namespace korvo::shell
