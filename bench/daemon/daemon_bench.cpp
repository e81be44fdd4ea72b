// The cost of one daemon call as the commands make it: the hello probe (connect, one
// hello request, its answer read and decoded under the deadline, the connection closed),
// run as a task on the program's worker pool; against a bare blocking client that
// connects, writes the same line, reads the answer and closes, with no decoding. Both
// talk to the same in-process daemon on a unix socket, taking turns call by call:
//   daemon_bench [rounds] [calls per round]
// Each round prints "ROUND hello <ours> <floor>" in round trips per second.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"
#include "runtime/runtime.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvo::daemon {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// One bare round trip: connect, write the request line, read the answer to its end, close.
void bare_call(const sockaddr_un& addr) {
  static const std::string request = "{\"method\":\"hello\"}\n";
  std::string answer;
  char buffer[4096];
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "daemon_bench: connect: %s\n", std::strerror(errno));
    std::exit(1);
  }
  [[maybe_unused]] ssize_t w = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (answer != hello_answer) {
    std::fprintf(stderr, "daemon_bench: the bare client got no hello\n");
    std::exit(1);
  }
}

// The rounds, as one task on the worker pool: the probe and the bare client take turns
// call by call on the same thread, so that whatever the machine does to a thread's
// wake-ups meets both alike. Each round prints the round trips per second of both.
runtime::Task<void> rounds(fs::path socket, int rounds, int per_round) {
  const sockaddr_un addr = address_of(socket);
  for (int r = -1; r < rounds; ++r) {  // round -1 warms both up
    Clock::duration ours{}, floor{};
    for (int i = 0; i < per_round; ++i) {
      auto start = Clock::now();
      auto probing = hello(socket);
      auto probe = co_await std::move(probing);
      auto middle = Clock::now();
      if (probe.kind != HelloProbe::Kind::hello) {
        std::fprintf(stderr, "daemon_bench: no hello: %s\n", probe.text.c_str());
        std::exit(1);
      }
      bare_call(addr);
      ours += middle - start;
      floor += Clock::now() - middle;
    }
    if (r >= 0) {
      auto rate = [per_round](Clock::duration d) { return per_round / std::chrono::duration<double>(d).count(); };
      std::printf("ROUND hello %.1f %.1f\n", rate(ours), rate(floor));
      std::fflush(stdout);
    }
  }
}

}  // namespace
}  // namespace korvo::daemon

int main(int argc, char** argv) {
  using namespace korvo::daemon;
  namespace fs = std::filesystem;
  int rounds_wanted = argc > 1 ? std::atoi(argv[1]) : 20;
  int per_round = argc > 2 ? std::atoi(argv[2]) : 500;
  InProcessDaemon daemon;
  korvo::runtime::Runtime rt;  // the worker pool the commands run on
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  rt.spawn([](fs::path socket, int n, int per, std::shared_ptr<std::promise<void>> out) -> korvo::runtime::Task<void> {
    auto measuring = rounds(std::move(socket), n, per);
    co_await std::move(measuring);
    out->set_value();
  }(daemon.path(), rounds_wanted, per_round, done));
  finished.get();
  return 0;
}
