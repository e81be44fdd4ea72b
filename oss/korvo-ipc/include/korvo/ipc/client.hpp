// The client of the local daemon: one connection to its unix socket, one request line
// out, answer lines in. It knows nothing of what an answer means; a caller may bound its
// waits with a deadline, and turns its failures into the texts the user sees.
#pragma once

#include "korvo/ipc/ipc_error.hpp"
#include "korvo/ipc/request.hpp"
#include "korvo/ipc/response.hpp"

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::ipc {

class IpcClient {
public:
  // A line longer than this (its bytes before the line feed) fails, so that a peer that
  // never ends its line cannot make the program hold an unbounded amount of memory.
  static constexpr std::size_t max_line = std::size_t{16} * 1024 * 1024;
  static constexpr std::size_t buffer_size = 8192;

  IpcClient(IpcClient&&) noexcept = default;
  IpcClient& operator=(IpcClient&&) noexcept = default;
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;
  ~IpcClient() = default;

  // Connects on the calling coroutine's executor. No time limit of its own. A failure has
  // two links: "connecting to runner IPC at {path}", then its cause.
  static asio::awaitable<std::expected<IpcClient, IpcError>> connect(std::filesystem::path path);

  // Sends the request as one line and gives the first answer, of whatever kind. A request
  // that cannot be written (a path that is not UTF-8) fails before anything is sent; a
  // daemon that closes without answering fails with "daemon closed IPC at {path}".
  asio::awaitable<std::expected<Response, IpcError>> request(Request request);

  // The next answer on a connection that has had its request; none when the daemon has
  // closed the connection.
  asio::awaitable<std::expected<std::optional<Response>, IpcError>> next_response();

  // Writes one whole line (the caller's text with its line feed).
  asio::awaitable<std::expected<void, IpcError>> send_line(std::string_view line);

  // The next line, with its line feed when it had one; none when the stream ended before
  // a byte of it came. Bytes after the line stay buffered for the next call.
  asio::awaitable<std::expected<std::optional<std::string>, IpcError>> read_line();

  // The next line, checked as UTF-8 and trimmed of white space at both ends; none when
  // the stream ended before a byte of it came.
  asio::awaitable<std::expected<std::optional<std::string>, IpcError>> read_answer_line();

  const std::filesystem::path& path() const { return path_; }

  // Bounds the client's later waits on its socket: once `deadline` has passed, an
  // operation that would still have to wait fails with `timed_out` set. Whatever the
  // socket holds by then is taken first, so an answer that is complete at the deadline
  // is not lost. Without a deadline the client waits as long as the peer takes.
  void set_deadline(std::chrono::steady_clock::time_point deadline);

private:
  // A descriptor owned until it is handed to the reactor.
  class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
      if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
      }
      return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

  private:
    int fd_ = -1;
  };

  IpcClient(asio::local::stream_protocol::socket socket, OwnedFd unregistered, std::filesystem::path path);

  // The connection's descriptor, whether or not the reactor has it yet.
  int fd() { return socket_.is_open() ? socket_.native_handle() : unregistered_.get(); }

  // The steps of writing and reading that need no wait. `send_now` writes on from `sent`
  // and gives true once the whole line is written; `take_line` adds what the socket holds
  // toward the next line to `line` and gives true once that line is over (`line` then
  // holds it, or nothing when the stream ended before a byte of it came). Both give false
  // when the socket has to be waited for.
  std::expected<bool, IpcError> send_now(std::string_view line, std::size_t& sent);
  std::expected<bool, IpcError> take_line(std::string& line);

  // Checks a whole answer line as UTF-8 and trims white space off both its ends.
  static std::expected<void, IpcError> check_answer_line(std::string& text);

  // Suspends until the socket is ready for `what`, or the deadline has passed (which
  // sets `expired_`; the caller tries its operation once more before it gives up).
  asio::awaitable<std::expected<void, IpcError>> wait(asio::socket_base::wait_type what);

  // A connection is handed to the reactor only when it first has to wait: an exchange
  // whose steps all complete at once then costs the reactor nothing, and the answer's
  // arrival does not wake the reactor before anyone waits for it.
  asio::local::stream_protocol::socket socket_;
  OwnedFd unregistered_;
  // The read buffer; bytes after a line wait here for the next read. Not cleared when
  // made: only what a read has filled is ever looked at.
  std::unique_ptr<char[]> buffer_;
  std::size_t read_pos_ = 0;
  std::size_t fill_ = 0;
  bool ended_ = false;
  std::filesystem::path path_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool expired_ = false;
};

}  // namespace korvo::ipc
