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

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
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

IpcError timed_out() {
  IpcError e = IpcError::message("timed out");
  e.timed_out = true;
  return e;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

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

// Resumes a task with whichever of two waits ends first: its socket's, or its deadline
// timer's. The later one finds the task gone on and only lets go of this. The task goes
// on only once both waits have been started: a wait may end on another thread while its
// sibling is still being started, and the task must not run beside that.
template <class Handler>
class FirstOf {
public:
  explicit FirstOf(Handler handler) : handler_(std::move(handler)) {}

  void complete(asio::error_code ec, bool deadline) {
    if (won_.exchange(true)) {
      return;
    }
    ec_ = ec;
    deadline_ = deadline;
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      resume();
    }
  }
  // Called once both waits are started; true when one has ended already, and the task is
  // then to be resumed later, outside the starting.
  bool started() { return holds_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  void resume() { std::move(handler_)(ec_, deadline_); }

private:
  std::atomic<bool> won_{false};
  std::atomic<int> holds_{2};  // the starting and the first wait to end
  asio::error_code ec_;
  bool deadline_ = false;
  Handler handler_;
};

}  // namespace

IpcClient::IpcClient(asio::local::stream_protocol::socket socket, std::filesystem::path path)
    : socket_(std::move(socket)),
      buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)),
      path_(std::move(path)) {}

// The socket's operations are tried at once, without blocking, and the task suspends only
// when one cannot go on: on the local socket a connect and a request line complete at
// once, so an exchange waits for nothing but the daemon's answer, and a task on the
// worker pool is not handed from thread to thread for steps that had nothing to wait for.
asio::awaitable<std::expected<IpcClient, IpcError>> IpcClient::connect(std::filesystem::path path) {
  if (auto refused = address_refusal(path)) {
    co_return std::unexpected(connect_failure(path, *std::move(refused)));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    co_return std::unexpected(connect_failure(path, IpcError::os(errno)));
  }
  asio::local::stream_protocol::endpoint endpoint(path.native());
  int rc;
  do {
    rc = ::connect(fd, static_cast<const sockaddr*>(static_cast<const void*>(endpoint.data())),
                   static_cast<socklen_t>(endpoint.size()));
  } while (rc != 0 && errno == EINTR);
  int error = rc == 0 ? 0 : errno;
  if (error != 0 && error != EINPROGRESS && !would_block(error)) {
    ::close(fd);
    co_return std::unexpected(connect_failure(path, IpcError::os(error)));
  }
  // Handed to the reactor only now: a socket not yet connected reads as hung up, and
  // would wake the reactor for nothing.
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
  asio::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return std::unexpected(connect_failure(path, from_asio(ec)));
  }
  if (error != 0) {
    // Not complete at once: wait until the socket is writable and take its pending error.
    auto waiting = socket.async_wait(asio::socket_base::wait_write, use_tuple);
    auto [waited] = co_await std::move(waiting);
    if (waited) {
      co_return std::unexpected(connect_failure(path, from_asio(waited)));
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
      pending = errno;
    }
    if (pending != 0) {
      co_return std::unexpected(connect_failure(path, IpcError::os(pending)));
    }
  }
  co_return IpcClient(std::move(socket), std::move(path));
}

void IpcClient::set_deadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  timer_.reset();
  expired_ = false;
}

asio::awaitable<std::expected<void, IpcError>> IpcClient::wait(asio::socket_base::wait_type what) {
  if (!deadline_) {
    auto waiting = socket_.async_wait(what, use_tuple);
    auto [ec] = co_await std::move(waiting);
    if (ec) {
      co_return std::unexpected(from_asio(ec));
    }
    co_return std::expected<void, IpcError>();
  }
  if (!timer_) {
    timer_.emplace(socket_.get_executor(), *deadline_);
  }
  // The socket's wait and the timer's race in one suspension; a cancel of the task reaches
  // the socket's wait, as it would without a deadline.
  auto racing = asio::async_initiate<decltype(use_tuple), void(asio::error_code, bool)>(
      [this, what](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler, socket_.get_executor());
        auto first = std::make_shared<FirstOf<decltype(handler)>>(std::move(handler));
        socket_.async_wait(
            what, asio::bind_cancellation_slot(slot, [first](asio::error_code ec) { first->complete(ec, false); }));
        timer_->async_wait([first](asio::error_code ec) {
          if (!ec) {
            first->complete(ec, true);
          }
        });
        if (first->started()) {
          asio::post(executor, [first] { first->resume(); });
        }
      },
      use_tuple);
  auto [ec, deadline] = co_await std::move(racing);
  if (deadline) {
    expired_ = true;
  } else if (ec) {
    co_return std::unexpected(from_asio(ec));
  }
  co_return std::expected<void, IpcError>();
}

asio::awaitable<std::expected<void, IpcError>> IpcClient::send_line(std::string_view line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a peer that has gone away gives a broken pipe as an error here
    // instead of a signal that would end the program.
    ssize_t n = ::send(socket_.native_handle(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      co_return std::unexpected(IpcError::message("write zero"));
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (!would_block(error)) {
      co_return std::unexpected(IpcError::os(error));
    }
    if (expired_) {
      co_return std::unexpected(timed_out());
    }
    auto waiting = wait(asio::socket_base::wait_write);
    if (auto ready = co_await std::move(waiting); !ready) {
      co_return std::unexpected(ready.error());
    }
  }
  co_return std::expected<void, IpcError>();
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> IpcClient::read_line() {
  std::string line;
  for (;;) {
    const char* begin = buffer_.get() + read_pos_;
    std::size_t available = fill_ - read_pos_;
    if (const void* newline = std::memchr(begin, '\n', available)) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1;
      line.append(begin, length);
      read_pos_ += length;
      co_return std::optional<std::string>(std::move(line));
    }
    line.append(begin, available);
    read_pos_ = fill_ = 0;
    if (line.size() > max_line) {
      co_return std::unexpected(
          IpcError::message("the Korvo daemon sent a line longer than " + std::to_string(max_line) + " bytes"));
    }
    if (ended_) {
      co_return line.empty() ? std::optional<std::string>() : std::optional<std::string>(std::move(line));
    }
    ssize_t n = ::recv(socket_.native_handle(), buffer_.get(), buffer_size, 0);
    if (n > 0) {
      fill_ = static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      ended_ = true;
      continue;
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (!would_block(error)) {
      co_return std::unexpected(IpcError::os(error));
    }
    if (expired_) {
      co_return std::unexpected(timed_out());
    }
    auto waiting = wait(asio::socket_base::wait_read);
    if (auto ready = co_await std::move(waiting); !ready) {
      co_return std::unexpected(ready.error());
    }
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
  // Trimmed in place: the line is the answer's one copy.
  std::string& text = **line;
  std::string_view trimmed = client_detail::trim_white_space(text);
  std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  text.erase(start + trimmed.size());
  text.erase(0, start);
  co_return line;
}

}  // namespace korvo::ipc
