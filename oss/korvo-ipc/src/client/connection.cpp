// The connection to the daemon's socket: connecting, writing a line, reading lines.

// asio's reactor, instantiated here for the socket, trips g++'s null-dereference analysis
// in its own headers (a thread-local pointer that is never null on a reactor thread).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/detail/impl/epoll_reactor.ipp>
#include <asio/detail/impl/scheduler.ipp>
#pragma GCC diagnostic pop

#include "korvo/ipc/client.hpp"

#include "korvo/ipc/codecs.hpp"

#include "white_space.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace korvo::ipc {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// An error of the operating system as asio reports it.
IpcError from_asio(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) {
    return IpcError::os(ec.value());
  }
  return IpcError::message(ec.message());
}

IpcError connect_failure(const std::filesystem::path& path, IpcError cause) {
  IpcError e = IpcError::message("connecting to runner IPC at " + path_text(path));
  e.links.insert(e.links.end(), cause.links.begin(), cause.links.end());
  return e;
}

// Refusals of the address itself, before any connection is tried; both stand for an
// invalid argument, which is neither a missing socket nor a refused connection.
std::optional<IpcError> address_refusal(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.find('\0') != std::string::npos) {
    return IpcError{{IpcError::Link{"paths must not contain interior null bytes", EINVAL}}};
  }
  if (bytes.size() >= sizeof(sockaddr_un::sun_path)) {
    return IpcError{{IpcError::Link{"path must be shorter than SUN_LEN", EINVAL}}};
  }
  return std::nullopt;
}

}  // namespace

IpcClient::IpcClient(asio::local::stream_protocol::socket socket, std::filesystem::path path)
    : socket_(std::move(socket)), buffer_(buffer_size), path_(std::move(path)) {}

asio::awaitable<std::expected<IpcClient, IpcError>> IpcClient::connect(std::filesystem::path path) {
  if (auto refused = address_refusal(path)) {
    co_return std::unexpected(connect_failure(path, *std::move(refused)));
  }
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
  asio::local::stream_protocol::endpoint endpoint(path.native());
  auto connecting = socket.async_connect(endpoint, use_tuple);
  auto [ec] = co_await std::move(connecting);
  if (ec) {
    co_return std::unexpected(connect_failure(path, from_asio(ec)));
  }
  co_return IpcClient(std::move(socket), std::move(path));
}

asio::awaitable<std::expected<void, IpcError>> IpcClient::send_line(std::string_view line) {
  // asio sends with MSG_NOSIGNAL, so a peer that has gone away gives a broken pipe as an
  // error here instead of a signal that would end the program.
  auto writing = asio::async_write(socket_, asio::buffer(line.data(), line.size()), use_tuple);
  auto [ec, written] = co_await std::move(writing);
  if (ec) {
    co_return std::unexpected(from_asio(ec));
  }
  if (written < line.size()) {
    co_return std::unexpected(IpcError::message("write zero"));
  }
  co_return std::expected<void, IpcError>();
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> IpcClient::read_line() {
  std::string line;
  for (;;) {
    auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(read_pos_);
    auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(fill_);
    auto newline = std::find(begin, end, '\n');
    if (newline != end) {
      line.append(begin, newline + 1);
      read_pos_ = static_cast<std::size_t>(newline + 1 - buffer_.begin());
      co_return std::optional<std::string>(std::move(line));
    }
    line.append(begin, end);
    read_pos_ = fill_ = 0;
    if (line.size() > max_line) {
      co_return std::unexpected(
          IpcError::message("the Korvo daemon sent a line longer than " + std::to_string(max_line) + " bytes"));
    }
    if (ended_) {
      co_return line.empty() ? std::optional<std::string>() : std::optional<std::string>(std::move(line));
    }
    auto reading = socket_.async_read_some(asio::buffer(buffer_), use_tuple);
    auto [ec, n] = co_await std::move(reading);
    if (ec == asio::error::eof || (!ec && n == 0)) {
      // The reactor does not report the end a second time; remember it.
      ended_ = true;
      if (line.empty()) {
        co_return std::optional<std::string>();
      }
      co_return std::optional<std::string>(std::move(line));
    }
    if (ec) {
      co_return std::unexpected(from_asio(ec));
    }
    fill_ = n;
  }
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> IpcClient::read_answer_line() {
  auto reading = read_line();
  auto line = co_await std::move(reading);
  if (!line || !*line) {
    co_return line;
  }
  if (!is_valid_utf8(**line)) {
    co_return std::unexpected(IpcError::message("stream did not contain valid UTF-8"));
  }
  std::string_view trimmed = client_detail::trim_white_space(**line);
  co_return std::optional<std::string>(std::string(trimmed));
}

}  // namespace korvo::ipc
