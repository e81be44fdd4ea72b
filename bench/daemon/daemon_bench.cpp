// The cost of one daemon call as the commands make it: connect, one hello request, its
// answer read and decoded under a deadline, the connection closed; against a bare blocking
// client that connects, writes the same line, reads the answer and closes, with no
// decoding. Both talk to the same in-process daemon on a unix socket.
#include "daemon/frame_warning.hpp"

#include "daemon/daemon.hpp"

#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvo::daemon {
namespace {

namespace fs = std::filesystem;

const std::string hello_answer =
    R"({"result":"hello","data":{"daemon_version":"2.4.0","ipc_version":7,"cloud_url":"https://cloud.korvo.example",)"
    R"("account":{"user_id":"u-123","email":"dev@korvo.example","cloud_url":"https://cloud.korvo.example"},)"
    R"("auth_state":"signed_in","workspaces":[{"slug":"team","signed_in":true,"runners":2}],)"
    R"("machine_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","engine":"available",)"
    R"("engine_detail":{"state":"available","sign_in_state":"active","model":"m-1"}}})"
    "\n";

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// A daemon that answers every connection's one line with the hello and closes it.
class InProcessDaemon {
public:
  InProcessDaemon() {
    std::string pattern = "/tmp/kdb-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      throw std::runtime_error("mkdtemp");
    }
    dir_ = pattern;
    path_ = dir_ / "korvo.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address_of(path_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 128) != 0) {
      throw std::runtime_error("bind");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~InProcessDaemon() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    fs::remove_all(dir_);
  }
  const fs::path& path() const { return path_; }

private:
  void serve() {
    char buffer[4096];
    while (!stopping_) {
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        continue;
      }
      for (;;) {
        ssize_t n = ::read(conn, buffer, sizeof buffer);
        if (n <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) {
          break;
        }
      }
      [[maybe_unused]] ssize_t w = ::send(conn, hello_answer.data(), hello_answer.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  fs::path dir_;
  fs::path path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

InProcessDaemon& the_daemon() {
  static InProcessDaemon daemon;
  return daemon;
}

runtime::Task<void> round_trips(benchmark::State& state, fs::path path) {
  for (auto _ : state) {
    auto calling = request_with_deadline(path, ipc::Request::make<ipc::Method::hello>(), hello_deadline);
    auto answer = co_await std::move(calling);
    if (!answer || answer->kind() != ipc::ResponseKind::hello) {
      state.SkipWithError("no hello");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void BM_HelloCall(benchmark::State& state) {
  fs::path path = the_daemon().path();
  asio::io_context io;
  asio::co_spawn(io, round_trips(state, path), asio::detached);
  io.run();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HelloCall)->UseRealTime();

void BM_BareRoundTrip(benchmark::State& state) {
  sockaddr_un addr = address_of(the_daemon().path());
  const std::string request = "{\"method\":\"hello\"}\n";
  std::string answer;
  char buffer[4096];
  for (auto _ : state) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      state.SkipWithError("connect");
      break;
    }
    [[maybe_unused]] ssize_t w = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    answer.clear();
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

}  // namespace
}  // namespace korvo::daemon

BENCHMARK_MAIN();
