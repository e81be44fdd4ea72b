/*
 * Sends HTTP requests through a shared engine and hands back responses that own their transfer.
 * `Client::send` starts a transfer and waits until its head has arrived or it has ended. The
 * Response then reads the body in one of two ways: `next_piece` takes the buffered pieces one at a
 * time, and `gather` hands the network thread a sink that collects the rest. The network thread
 * and these readers share the transfer's fields under its mutex. A transfer dropped by its owner
 * before it finishes is abandoned on the engine, and a paused transfer gets at most one resume per
 * pause.
 */
#include "http/engine.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo::http {
namespace {

// A request whose header would break the request's own framing never leaves.
bool headers_sendable(const Headers& headers) {
  // Names must be HTTP tokens, and values may hold no CR, LF or NUL. Example: a value "a\r\nX: b"
  // is refused, since it would add a second header line.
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
  // Kept so the destructor can post the abandon even after the task is gone.
  std::shared_ptr<detail::Engine> engine;
  std::shared_ptr<detail::Transfer> transfer;
  // Runs on every exit from `send`, cancellation included, unless `send` reset `transfer` when
  // handing it to a Response.
  ~AbandonUnlessTaken() {
    if (transfer) {
      engine->abandon(std::move(transfer));
    }
  }
};

}  // namespace

// The shared body wins when both are set; null means the request has no body.
const std::string* body_of(const Request& request) {
  if (request.shared_body) {
    return request.shared_body.get();
  }
  return request.body ? &*request.body : nullptr;
}

std::expected<std::shared_ptr<Client>, std::string> Client::create() {
  return std::shared_ptr<Client>(new Client(std::make_shared<detail::Engine>()));
}

// Joins the network thread, so no callback outlives the client.
Client::~Client() { engine_->stop(); }

void Client::stop() { engine_->stop(); }

runtime::Task<Result<Response>> Client::send(Request request) {
  // Checked before any transfer exists, so a bad header costs no engine work.
  if (!headers_sendable(request.headers)) {
    co_return std::unexpected(Error{Error::Kind::failed, "a header cannot be sent"});
  }
  auto transfer = std::make_shared<detail::Transfer>(std::move(request));
  // Set up before `start`, so any exit after the transfer is queued abandons it.
  AbandonUnlessTaken guard{engine_, transfer};
  engine_->start(transfer);
  auto waiting = detail::wait_for(transfer, [t = transfer.get()] { return t->head_ready || t->finished; });
  bool woke = co_await std::move(waiting);
  // A wait that did not wake cleanly means the task was cancelled; the guard then abandons the
  // transfer.
  if (!woke) {
    co_return std::unexpected(Error{Error::Kind::canceled, "canceled"});
  }
  std::unique_lock lock(transfer->mutex);
  // `head_ready` is read under the mutex, since the network thread sets it under the same lock.
  if (transfer->head_ready) {
    lock.unlock();
    // From here the Response owns the transfer, and its own abandon decides whether to cancel.
    guard.transfer.reset();
    co_return Response(engine_, std::move(transfer));
  }
  // A transfer that ends without a head always ends with its reason.
  co_return std::unexpected(transfer->error.value_or(Error{Error::Kind::failed, "no answer"}));
}

Response::Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer)
    : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

Response::Response(Response&& other) noexcept = default;

// The transfer already held is abandoned first; only then are the other's pointers taken.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    abandon();
    engine_ = std::move(other.engine_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

Response::~Response() { abandon(); }

// Posts an abandon only while the transfer is still running; a finished one is just released.
// Either way this Response holds nothing afterwards.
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

// Returns the first "content-length" field whose whole value is a number. A value such as "12a" is
// skipped and the search goes on, and none at all gives nullopt. The match is on the lowercase
// name.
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

// Yields a piece, or nullopt once the body has ended cleanly. Pieces already buffered come out
// before a stored error, so data that arrived before a failure is not lost.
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
      // The byte count drops before the piece is moved out, while its size can still be read.
      t->buffered -= t->pieces.front().size();
      piece = std::move(t->pieces.front());
      t->pieces.pop_front();
      // Resuming only below half the limit keeps the transfer from pausing again on its very next
      // piece. `resume_asked` ensures one request per pause.
      if (t->paused && !t->resume_asked && t->buffered < detail::buffered_limit / 2) {
        t->resume_asked = ask_resume = true;
      }
    } else if (const auto& error = t->error) {
      co_return std::unexpected(*error);
    }
  }
  if (ask_resume) {
    // Posted after the transfer's lock is released; the engine takes its own lock to queue it.
    engine_->resume(t);
  }
  co_return piece;
}

namespace {

// An announced length is believed this far when the body's buffer is first reserved; a
// body past it grows as it comes.
constexpr std::uint64_t reserve_limit = std::uint64_t{64} << 20;

// Appends the raw bytes to either a string or a byte vector, depending on `Bytes`.
template <class Bytes>
struct SinkInto final : detail::Sink {
  explicit SinkInto(Bytes front) : bytes(std::move(front)) {}
  void append(const char* data, std::size_t size) override {
    const auto* from = reinterpret_cast<const typename Bytes::value_type*>(data);
    bytes.insert(bytes.end(), from, from + size);
  }
  Bytes bytes;
};

}  // namespace

template <class Bytes>
runtime::Task<Result<Bytes>> Response::gather(Bytes front) {
  auto t = transfer_;
  auto sink = std::make_unique<SinkInto<Bytes>>(std::move(front));
  auto* gathered = sink.get();
  if (auto announced = t->head.content_length()) {
    // Example: 100 MiB announced with no `max_body` reserves 64 MiB. With `max_body` at 1 MiB it
    // reserves 1 MiB, on top of whatever `front` already holds.
    auto expected = std::min({*announced, reserve_limit, t->request.max_body.value_or(reserve_limit)});
    gathered->bytes.reserve(gathered->bytes.size() + expected);
  }
  bool ask_resume = false;
  {
    // What has come so far, then the rest straight from the network thread, which needs
    // the reader no more until the end: no pause, no wake-up per batch.
    std::lock_guard lock(t->mutex);
    // Buffered pieces are appended before the sink is installed, so the bytes stay in their
    // arrival order.
    for (const auto& p : t->pieces) {
      gathered->append(p.data(), p.size());
    }
    t->pieces.clear();
    // With the buffer emptied and the sink in place, the network thread stops counting `buffered`
    // and appends straight to the sink.
    t->buffered = 0;
    t->sink = std::move(sink);
    // A transfer paused for a slow reader would never finish otherwise, since this reader no
    // longer drains pieces.
    if (t->paused && !t->resume_asked) {
      t->resume_asked = ask_resume = true;
    }
  }
  if (ask_resume) {
    engine_->resume(t);
  }
  auto waiting = detail::wait_for(t, [raw = t.get()] { return raw->finished; });
  bool woke = co_await std::move(waiting);
  if (!woke) {
    co_return std::unexpected(Error{Error::Kind::canceled, "canceled"});
  }
  std::lock_guard lock(t->mutex);
  // Checked under the lock, because the network thread sets the error and `finished` together
  // under it.
  if (const auto& error = t->error) {
    co_return std::unexpected(*error);
  }
  // Finished: the network thread is done with the sink.
  co_return std::move(gathered->bytes);
}

// Gathers the whole body into a string, starting from an empty one.
runtime::Task<Result<std::string>> Response::read_all() { return gather(std::string()); }

// The bytes in `front` come first in the result, followed by the body.
runtime::Task<Result<std::vector<std::uint8_t>>> Response::read_all_after(std::vector<std::uint8_t> front) {
  return gather(std::move(front));
}

}  // namespace korvo::http
