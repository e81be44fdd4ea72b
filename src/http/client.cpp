#include "http/engine.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>

namespace korvo::http {
namespace {

// A request whose header would break the request's own framing never leaves.
bool headers_sendable(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!base::is_http_token(name)) {
      return false;
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return false;
    }
  }
  return true;
}

// Abandons a transfer that its task gave up on before a response took it over.
struct AbandonUnlessTaken {
  std::shared_ptr<detail::Engine> engine;
  std::shared_ptr<detail::Transfer> transfer;
  ~AbandonUnlessTaken() {
    if (transfer) {
      engine->abandon(std::move(transfer));
    }
  }
};

}  // namespace

const std::string* body_of(const Request& request) {
  if (request.shared_body) {
    return request.shared_body.get();
  }
  return request.body ? &*request.body : nullptr;
}

std::expected<std::shared_ptr<Client>, std::string> Client::create() {
  return std::shared_ptr<Client>(new Client(std::make_shared<detail::Engine>()));
}

Client::~Client() { engine_->stop(); }

void Client::stop() { engine_->stop(); }

runtime::Task<Result<Response>> Client::send(Request request) {
  if (!headers_sendable(request.headers)) {
    co_return std::unexpected(Error{Error::Kind::failed, "a header cannot be sent"});
  }
  auto transfer = std::make_shared<detail::Transfer>(std::move(request));
  AbandonUnlessTaken guard{engine_, transfer};
  engine_->start(transfer);
  auto waiting = detail::wait_for(transfer, [t = transfer.get()] { return t->head_ready || t->finished; });
  bool woke = co_await std::move(waiting);
  if (!woke) {
    co_return std::unexpected(Error{Error::Kind::canceled, "canceled"});
  }
  std::unique_lock lock(transfer->mutex);
  if (transfer->head_ready) {
    lock.unlock();
    guard.transfer.reset();
    co_return Response(engine_, std::move(transfer));
  }
  // A transfer that ends without a head always ends with its reason.
  co_return std::unexpected(transfer->error.value_or(Error{Error::Kind::failed, "no answer"}));
}

Response::Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer)
    : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

Response::Response(Response&& other) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    abandon();
    engine_ = std::move(other.engine_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

Response::~Response() { abandon(); }

void Response::abandon() {
  if (!transfer_) {
    return;
  }
  bool running = false;
  {
    std::lock_guard lock(transfer_->mutex);
    running = !transfer_->finished;
  }
  if (running) {
    engine_->abandon(std::move(transfer_));
  }
  transfer_.reset();
  engine_.reset();
}

const Head& Response::head() const { return transfer_->head; }

std::optional<std::uint64_t> Head::content_length() const {
  for (const auto& [name, value] : headers) {
    if (name == "content-length") {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) {
        return n;
      }
    }
  }
  return std::nullopt;
}

runtime::Task<Result<std::optional<std::string>>> Response::next_piece() {
  auto t = transfer_;
  auto waiting = detail::wait_for(t, [raw = t.get()] { return !raw->pieces.empty() || raw->finished; });
  bool woke = co_await std::move(waiting);
  if (!woke) {
    co_return std::unexpected(Error{Error::Kind::canceled, "canceled"});
  }
  bool ask_resume = false;
  std::optional<std::string> piece;
  {
    std::lock_guard lock(t->mutex);
    if (!t->pieces.empty()) {
      t->buffered -= t->pieces.front().size();
      piece = std::move(t->pieces.front());
      t->pieces.pop_front();
      if (t->paused && !t->resume_asked && t->buffered < detail::buffered_limit / 2) {
        t->resume_asked = ask_resume = true;
      }
    } else if (const auto& error = t->error) {
      co_return std::unexpected(*error);
    }
  }
  if (ask_resume) {
    engine_->resume(t);
  }
  co_return piece;
}

runtime::Task<Result<std::string>> Response::read_all() {
  auto t = transfer_;
  std::string body;
  for (;;) {
    auto waiting = detail::wait_for(t, [raw = t.get()] { return !raw->pieces.empty() || raw->finished; });
    bool woke = co_await std::move(waiting);
    if (!woke) {
      co_return std::unexpected(Error{Error::Kind::canceled, "canceled"});
    }
    bool ask_resume = false;
    {
      std::lock_guard lock(t->mutex);
      // Everything that has come so far in one go: a large body is gathered with few
      // wake-ups.
      for (auto& p : t->pieces) {
        body += p;
      }
      t->pieces.clear();
      t->buffered = 0;
      if (t->paused && !t->resume_asked) {
        t->resume_asked = ask_resume = true;
      }
      if (t->pieces.empty() && t->finished) {
        if (const auto& error = t->error) {
          co_return std::unexpected(*error);
        }
        co_return body;
      }
    }
    if (ask_resume) {
      engine_->resume(t);
    }
  }
}

}  // namespace korvo::http
