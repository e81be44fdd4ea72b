// The HTTP client: one libcurl multi handle driven by a thread of its own, fed through a
// queue. A task sends a request and is resumed with the answer's head; it then reads the
// body piece by piece or whole. The client follows no redirects, keeps no cookies and
// decodes no content: what the server sent is what the caller gets.
#pragma once

// Every sender of a request awaits it in a coroutine that returns a value.
#include "runtime/frame_warning.hpp"

#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::http {

// Header pairs in order; a name may stand several times.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // sent as given ("GET", "POST", ...)
  std::string url;     // absolute http or https URL
  // Sent in this order as given. Names are tokens; values hold no CR, LF or NUL. The
  // client adds Host and, with a body, Content-Length; it never adds a Content-Type.
  Headers headers;
  // None sends no body at all; an empty text sends an empty one (Content-Length: 0).
  std::optional<std::string> body;
  // The time limit of the whole exchange, the reading of the body included.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The longest the answer may go without a byte arriving, its head's or its body's; a
  // transfer held back because its reader is behind does not count as waiting. None: no
  // such limit.
  std::optional<std::chrono::milliseconds> stall_limit;
  // The most body bytes taken: a body that grows past it, or whose announced length is
  // greater, fails with `too_large` and no more of it is read. None: no such limit.
  std::optional<std::uint64_t> max_body;
  // A body shared with the sender instead of handed over, for one that goes out more
  // than once (each hop of a redirect, a retry): set in place of `body`, never with it.
  std::shared_ptr<const std::string> shared_body;
};

// The bytes a request sends as its body, none for no body at all.
const std::string* body_of(const Request& request);

struct Error {
  // `stalled` and `too_large`: the request's stall limit or body limit was passed.
  enum class Kind { timed_out, failed, canceled, stalled, too_large };
  Kind kind = Kind::failed;
  std::string detail;  // curl's description, for diagnostics of the caller's choosing

  bool timed_out() const { return kind == Kind::timed_out; }
};

template <class T>
using Result = std::expected<T, Error>;

// The head of the final answer (interim 1xx answers are skipped).
struct Head {
  std::uint16_t status = 0;
  // Names in lower case, in the order the answer gave them; values with the white space
  // around them trimmed, bytes otherwise as sent.
  Headers headers;

  // The body's length as the answer announced it; none when it announced none or one
  // that is not a number.
  std::optional<std::uint64_t> content_length() const;
};

namespace detail {
class Engine;
struct Transfer;
}  // namespace detail

// An answer whose head has come. The body arrives behind it; dropping the response
// abandons the transfer.
class Response {
public:
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  const Head& head() const;

  // The next piece of the body as it came off the wire, none at its end. Pieces come as
  // the server sends them; a slow reader holds the transfer back rather than piling
  // the body up in memory.
  runtime::Task<Result<std::optional<std::string>>> next_piece();
  // The rest of the body in one text.
  runtime::Task<Result<std::string>> read_all();
  // The rest of the body behind `front`, in one buffer: for a caller that passes the body
  // on behind a header of its own, without copying it again.
  runtime::Task<Result<std::vector<std::uint8_t>>> read_all_after(std::vector<std::uint8_t> front);

private:
  template <class Bytes>
  runtime::Task<Result<Bytes>> gather(Bytes front);

  friend class Client;
  Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer);
  void abandon();

  std::shared_ptr<detail::Engine> engine_;
  std::shared_ptr<detail::Transfer> transfer_;
};

// A feeder of the run-time: its network thread resumes the tasks that wait on it.
class Client : public runtime::Feeder {
public:
  // Costs nothing until the first request: that one sets up the TLS layer (once for the
  // process) and the multi handle and starts the network thread, so that a client made
  // at start-up takes nothing from it and one that never sends costs no thread. When
  // that set-up fails, the request fails with the reason.
  static std::expected<std::shared_ptr<Client>, std::string> create();
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` and resumes with the answer's head, or with why there is none. A
  // task that is cancelled while it waits abandons the transfer.
  runtime::Task<Result<Response>> send(Request request);

  // Ends every transfer (each reading "the HTTP client has stopped") and the network
  // thread; later requests fail at once.
  void stop() override;

private:
  explicit Client(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<detail::Engine> engine_;
};

}  // namespace korvo::http
