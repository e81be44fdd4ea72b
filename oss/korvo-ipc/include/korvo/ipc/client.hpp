// The client of the local daemon: one connection to its unix socket, one request line
// out, answer lines in. It knows nothing of deadlines nor of what an answer means; the
// callers put a deadline around it and turn its failures into the texts the user sees.
#pragma once

#include "korvo/ipc/ipc_error.hpp"
#include "korvo/ipc/request.hpp"
#include "korvo/ipc/response.hpp"

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ipc {

class IpcClient {
public:
  // A line longer than this fails, so that a peer that never ends its line cannot make
  // the program hold an unbounded amount of memory.
  static constexpr std::size_t max_line = 16 * 1024 * 1024;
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

private:
  IpcClient(asio::local::stream_protocol::socket socket, std::filesystem::path path);

  asio::local::stream_protocol::socket socket_;
  std::vector<char> buffer_;
  std::size_t read_pos_ = 0;
  std::size_t fill_ = 0;
  bool ended_ = false;
  std::filesystem::path path_;
};

}  // namespace korvo::ipc
