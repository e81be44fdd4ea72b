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

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/recycling_allocator.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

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

// Every client's deadline on one timer of its execution context. A timer of its own per
// call cost two system calls to arm and disarm it, and its cancelled wait woke a worker
// only to be dropped; here a deadline that goes away costs a lock and nothing else. The
// timer is moved only for a deadline earlier than the one it is armed for; when it fires
// it hands over the deadlines that have passed and arms itself for the next one, if any.
class DeadlineWatch : public asio::execution_context::service {
public:
  using Clock = std::chrono::steady_clock;
  using Fire = void (*)(void*);

  static inline asio::execution_context::id id;

  explicit DeadlineWatch(asio::execution_context& context) : service(context) {}

  static DeadlineWatch& of(const asio::any_io_executor& executor) {
    return asio::use_service<DeadlineWatch>(asio::query(executor, asio::execution::context));
  }

  // Calls `fire(target)` once `deadline` has passed, unless `remove` comes first. The
  // number given back is the watch's, for `remove`.
  std::uint64_t add(const asio::any_io_executor& executor, Clock::time_point deadline, std::shared_ptr<void> target,
                    Fire fire) {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      return 0;
    }
    std::uint64_t watch_id = ++last_id_;
    watches_.push_back(Watch{watch_id, deadline, std::move(target), fire});
    auto& timer = timer_ ? *timer_ : timer_.emplace(executor);
    if (!armed_ || deadline < timer.expiry()) {
      arm(timer, deadline);
    }
    return watch_id;
  }

  void remove(std::uint64_t watch_id) {
    std::shared_ptr<void> dropped;  // let go of after the lock
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(watches_, watch_id, &Watch::id);
    if (found != watches_.end()) {
      dropped = std::move(found->target);
      std::swap(*found, watches_.back());
      watches_.pop_back();
    }
  }

  void shutdown() override {
    std::vector<Watch> dropped;  // their waits are abandoned, as asio's own are
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    dropped.swap(watches_);
    // Gone before any service is destroyed: the timer's own may go first.
    timer_.reset();
  }

private:
  struct Watch {
    std::uint64_t id = 0;
    Clock::time_point deadline;
    std::shared_ptr<void> target;
    Fire fire = nullptr;
  };

  // Under the lock.
  void arm(asio::steady_timer& timer, Clock::time_point at) {
    armed_ = true;
    timer.expires_at(at);
    timer.async_wait([this](asio::error_code ec) {
      if (!ec) {
        fired();
      }
    });
  }

  void fired() {
    std::vector<Watch> due;
    {
      std::lock_guard lock(mutex_);
      if (shut_down_ || !timer_) {
        return;
      }
      auto& timer = *timer_;
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (std::size_t i = 0; i < watches_.size();) {
        if (watches_[i].deadline <= now) {
          std::swap(watches_[i], watches_.back());
          due.push_back(std::move(watches_.back()));
          watches_.pop_back();
        } else {
          next = std::min(next, watches_[i].deadline);
          ++i;
        }
      }
      if (next != Clock::time_point::max()) {
        arm(timer, next);
      } else if (timer.expiry() <= now) {
        armed_ = false;  // else a later arming's wait is still out
      }
    }
    for (Watch& w : due) {
      w.fire(w.target.get());
    }
  }

  std::mutex mutex_;
  std::vector<Watch> watches_;
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;
  bool shut_down_ = false;
  std::uint64_t last_id_ = 0;
};

}  // namespace

void IpcClient::OwnedFd::reset() {
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
  }
}

IpcClient::IpcClient(asio::local::stream_protocol::socket socket, OwnedFd unregistered, std::filesystem::path path)
    : socket_(std::move(socket)),
      unregistered_(std::move(unregistered)),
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
    rc = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  } while (rc != 0 && errno == EINTR);
  int error = rc == 0 ? 0 : errno;
  if (error != 0 && error != EINPROGRESS && !would_block(error)) {
    ::close(fd);
    co_return std::unexpected(connect_failure(path, IpcError::os(error)));
  }
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
  OwnedFd descriptor(fd);
  if (error == 0) {
    co_return IpcClient(std::move(socket), std::move(descriptor), std::move(path));
  }
  // Not complete at once: handed to the reactor to wait until the socket is writable, then
  // its pending error is taken. (Not before the connect: a socket not yet connected reads
  // as hung up, and would wake the reactor for nothing.)
  asio::error_code ec;
  (void)socket.assign(asio::local::stream_protocol(), descriptor.get(), ec);  // the same as `ec`
  if (ec) {
    co_return std::unexpected(connect_failure(path, from_asio(ec)));
  }
  descriptor.release();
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
  co_return IpcClient(std::move(socket), OwnedFd(), std::move(path));
}

void IpcClient::set_deadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  expired_ = false;
}

asio::awaitable<std::expected<void, IpcError>> IpcClient::wait(asio::socket_base::wait_type what) {
  if (!socket_.is_open()) {
    asio::error_code ec;
    (void)socket_.assign(asio::local::stream_protocol(), unregistered_.get(), ec);  // the same as `ec`
    if (ec) {
      co_return std::unexpected(from_asio(ec));
    }
    unregistered_.release();
  }
  if (!deadline_) {
    auto waiting = socket_.async_wait(what, use_tuple);
    auto [ec] = co_await std::move(waiting);
    if (ec) {
      co_return std::unexpected(from_asio(ec));
    }
    co_return std::expected<void, IpcError>();
  }
  // The socket's wait and the deadline's race in one suspension; a cancel of the task
  // reaches the socket's wait, as it would without a deadline.
  DeadlineWatch& watch = DeadlineWatch::of(socket_.get_executor());
  std::uint64_t watching = 0;
  auto racing = asio::async_initiate<decltype(use_tuple), void(asio::error_code, bool)>(
      [this, what, &watch, &watching](auto handler) {
        using First = FirstOf<decltype(handler)>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler, socket_.get_executor());
        // From the thread's cache of small blocks that asio keeps for its own operations:
        // one wait's race costs no trip to the heap.
        auto first = std::allocate_shared<First>(asio::recycling_allocator<First>(), std::move(handler));
        watching = watch.add(socket_.get_executor(), *deadline_, first,
                             [](void* target) { static_cast<First*>(target)->complete(asio::error_code(), true); });
        socket_.async_wait(
            what, asio::bind_cancellation_slot(slot, [first](asio::error_code ec) { first->complete(ec, false); }));
        if (first->started()) {
          asio::post(executor, [first] { first->resume(); });
        }
      },
      use_tuple);
  auto [ec, deadline] = co_await std::move(racing);
  watch.remove(watching);
  if (deadline) {
    expired_ = true;
  } else if (ec) {
    co_return std::unexpected(from_asio(ec));
  }
  co_return std::expected<void, IpcError>();
}

std::expected<bool, IpcError> IpcClient::send_now(std::string_view line, std::size_t& sent) {
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a peer that has gone away gives a broken pipe as an error here
    // instead of a signal that would end the program.
    ssize_t n = ::send(fd(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      return std::unexpected(IpcError::message("write zero"));
    }
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (!would_block(error)) {
      return std::unexpected(IpcError::os(error));
    }
    return false;
  }
  return true;
}

asio::awaitable<std::expected<void, IpcError>> IpcClient::send_line(std::string_view line) {
  std::size_t sent = 0;
  for (;;) {
    auto written = send_now(line, sent);
    if (!written) {
      co_return std::unexpected(written.error());
    }
    if (*written) {
      co_return std::expected<void, IpcError>();
    }
    if (expired_) {
      co_return std::unexpected(timed_out());
    }
    auto waiting = wait(asio::socket_base::wait_write);
    if (auto ready = co_await std::move(waiting); !ready) {
      co_return std::unexpected(ready.error());
    }
  }
}

std::expected<bool, IpcError> IpcClient::take_line(std::string& line) {
  auto too_long = [] {
    return std::unexpected(
        IpcError::message("the Korvo daemon sent a line longer than " + std::to_string(max_line) + " bytes"));
  };
  for (;;) {
    const char* begin = buffer_.get() + read_pos_;
    std::size_t available = fill_ - read_pos_;
    // The cap counts the line's bytes before its line feed, wherever the line ends.
    if (const void* newline = std::memchr(begin, '\n', available)) {
      std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
      if (line.size() + length > max_line) {
        return too_long();
      }
      line.append(begin, length + 1);
      read_pos_ += length + 1;
      return true;
    }
    if (line.size() + available > max_line) {
      return too_long();
    }
    line.append(begin, available);
    read_pos_ = fill_ = 0;
    if (ended_) {
      return true;
    }
    ssize_t n = ::recv(fd(), buffer_.get(), buffer_size, 0);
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
      return std::unexpected(IpcError::os(error));
    }
    return false;
  }
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> IpcClient::read_line() {
  std::string line;
  for (;;) {
    auto over = take_line(line);
    if (!over) {
      co_return std::unexpected(over.error());
    }
    if (*over) {
      co_return line.empty() ? std::optional<std::string>() : std::optional<std::string>(std::move(line));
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

std::expected<void, IpcError> IpcClient::check_answer_line(std::string& text) {
  if (!is_valid_utf8(text)) {
    return std::unexpected(IpcError::message("stream did not contain valid UTF-8"));
  }
  // Trimmed in place: the line is the answer's one copy.
  std::string_view trimmed = client_detail::trim_white_space(text);
  std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  text.erase(start + trimmed.size());
  text.erase(0, start);
  return {};
}

asio::awaitable<std::expected<std::optional<std::string>, IpcError>> IpcClient::read_answer_line() {
  auto reading = read_line();
  auto line = co_await std::move(reading);
  if (!line) {
    co_return line;
  }
  std::optional<std::string>& got = *line;
  if (!got) {
    co_return line;
  }
  if (auto checked = check_answer_line(*got); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return line;
}

}  // namespace korvo::ipc
