// The HTTP client against the fake service API on a loopback port: what goes out, what
// comes back (untouched: no redirects followed, no content decoded), body pieces, time
// limits, failures and abandoned transfers.
#include "http/http.hpp"

#include "runtime/sync.hpp"
#include "support/fake_process.hpp"
#include "support/run_task.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>

namespace korvo::http {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::run_task;

// The fake in a process of its own, on a free port.
class FakeApi {
public:
  FakeApi() {
    const char* script = std::getenv("KORVO_FAKE_API");
    if (!script) {
      throw std::runtime_error("KORVO_FAKE_API is not set; run the test through ctest");
    }
    fake_.emplace(script, std::vector<std::string>{"--port", "0"});
    if (!fake_->ready_line().starts_with("ready ")) {
      throw std::runtime_error("the fake API did not start: " + fake_->ready_line());
    }
    base = "http://127.0.0.1:" + fake_->ready_line().substr(6);
  }

  std::string base;

private:
  std::optional<testing::FakeProcess> fake_;
};

struct Answer {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
};

class HttpClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake = new FakeApi(); }
  static void TearDownTestSuite() {
    delete fake;
    fake = nullptr;
  }

  Request get(std::string path, std::string method = "GET") {
    return Request{std::move(method), fake->base + path, {}, std::nullopt, std::nullopt};
  }

  Result<Answer> exchange(Request request) {
    return run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<Result<Answer>> {
      auto sending = c->send(std::move(r));
      auto response = co_await std::move(sending);
      if (!response) {
        co_return std::unexpected(response.error());
      }
      Answer a{response->head().status, response->head().headers, {}};
      auto reading = response->read_all();
      auto body = co_await std::move(reading);
      if (!body) {
        co_return std::unexpected(body.error());
      }
      a.body = std::move(*body);
      co_return a;
    }(client, std::move(request)));
  }

  Json echo(Request request) {
    auto a = exchange(std::move(request));
    EXPECT_TRUE(a) << a.error().detail;
    return a ? Json::parse(a->body) : Json();
  }

  static std::vector<std::string> sent(const Json& echo, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& h : echo["headers"]) {
      std::string n = h[0];
      std::transform(n.begin(), n.end(), n.begin(), ::tolower);
      if (n == name) {
        values.push_back(h[1]);
      }
    }
    return values;
  }

  static inline FakeApi* fake = nullptr;
  runtime::Runtime rt{4};
  std::shared_ptr<Client> client = *Client::create();
};

TEST_F(HttpClient, SendsTheRequestAsGiven) {
  auto r = get("/api/echo?x=1", "POST");
  r.headers = {{"X-A", "1"}, {"X-A", "2"}, {"X-Empty", ""}, {"Authorization", "Bearer t"}};
  r.body = std::string("a\0b", 3);
  auto e = echo(r);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["query"], "x=1");
  EXPECT_EQ(sent(e, "x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sent(e, "x-empty"), std::vector<std::string>{""});
  EXPECT_EQ(sent(e, "content-length"), std::vector<std::string>{"3"});
  // No content type, no 100-continue of curl's own.
  EXPECT_TRUE(sent(e, "content-type").empty());
  EXPECT_TRUE(sent(e, "expect").empty());
  EXPECT_EQ(e["body"], "YQBi");
}

TEST_F(HttpClient, AnEmptyBodyIsNotNoBody) {
  for (auto method : {"PUT", "DELETE", "GET", "PATCH"}) {
    auto r = get("/api/echo", method);
    r.body = "";
    auto e = echo(r);
    EXPECT_EQ(e["method"], method);
    EXPECT_EQ(sent(e, "content-length"), std::vector<std::string>{"0"}) << method;
    r.body.reset();
    e = echo(r);
    EXPECT_EQ(e["hasBody"], false) << method;
  }
  auto head = exchange(get("/api/echo", "HEAD"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
}

TEST_F(HttpClient, AnswersComeUntouched) {
  // A redirect is an answer like any other.
  auto a = exchange(get("/api/redirect/1?status=307"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 307);
  ASSERT_FALSE(a->headers.empty());
  EXPECT_EQ(a->headers[0], (std::pair<std::string, std::string>{"location", "/api/echo"}));
  // Header names in lower case in the answer's order, values with their bytes; a body
  // that claims an encoding is passed on as it came.
  a = exchange(get("/api/status/299?body=raw&h=Content-Encoding:gzip&h=X-Two:%20padded%20&hx=" +
                   std::string("582d4e6f6e2d41736369693a20636166c3a9")));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 299);
  EXPECT_EQ(a->body, "raw");
  EXPECT_EQ(
      a->headers,
      (Headers{
          {"content-encoding", "gzip"}, {"x-two", "padded"}, {"x-non-ascii", "caf\xc3\xa9"}, {"content-length", "3"}}));
}

TEST_F(HttpClient, BodyPiecesComeAsTheServerSendsThem) {
  auto pieces = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<std::vector<std::string>> {
    auto sending = c->send(std::move(r));
    auto response = co_await std::move(sending);
    std::vector<std::string> out;
    for (;;) {
      auto reading = response->next_piece();
      auto piece = co_await std::move(reading);
      if (!piece || !*piece) {
        co_return out;
      }
      out.push_back(**piece);
    }
  }(client, get("/api/stream?p=6869&p=c3&p=a9&delay=50")));
  EXPECT_EQ(pieces, (std::vector<std::string>{"hi", "\xc3", "\xa9"}));
}

TEST_F(HttpClient, ASlowReaderGetsTheWholeBody) {
  // Far more than the client lets run ahead of its reader.
  auto total = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<std::size_t> {
    auto sending = c->send(std::move(r));
    auto response = co_await std::move(sending);
    std::size_t n = 0;
    for (int i = 0; i < 20; ++i) {
      auto reading = response->next_piece();
      auto piece = co_await std::move(reading);
      n += (*piece)->size();
      asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
      auto pausing = pause.async_wait(asio::use_awaitable);
      co_await std::move(pausing);
    }
    auto rest = response->read_all();
    auto body = co_await std::move(rest);
    co_return n + body->size();
  }(client, get("/api/bytes?n=8388608")));
  EXPECT_EQ(total, 8388608u);
}

TEST_F(HttpClient, ABodyTakenWholeFollowsItsFront) {
  // The reader comes after the body has filled what may run ahead of it: what was held
  // back, and the rest, land behind the front in order.
  struct Case {
    std::string path;
    std::optional<std::uint64_t> max_body;
    std::size_t body = 0;                // the 'x' bytes expected after the front
    std::optional<Error::Kind> failure;  // none: the whole body comes
  };
  const Case cases[] = {
      {"/api/bytes?n=8388608", std::nullopt, 8388608, std::nullopt},
      {"/api/bytes?n=0", std::nullopt, 0, std::nullopt},
      {"/api/bytes?n=1000", 999, 0, Error::Kind::too_large},
      {"/api/stream?p=78&p=78&p=78&delay=20", std::nullopt, 3, std::nullopt},  // no announced length
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    r.max_body = c.max_body;
    auto got =
        run_task(rt, [](std::shared_ptr<Client> cl, Request req) -> runtime::Task<Result<std::vector<std::uint8_t>>> {
          auto sending = cl->send(std::move(req));
          auto response = co_await std::move(sending);
          if (!response) {
            co_return std::unexpected(response.error());
          }
          asio::steady_timer pause(co_await asio::this_coro::executor, 200ms);
          auto pausing = pause.async_wait(asio::use_awaitable);
          co_await std::move(pausing);
          auto reading = response->read_all_after({'h', 'e', 'a', 'd'});
          auto all = co_await std::move(reading);
          co_return all;
        }(client, r));
    if (c.failure) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().kind, *c.failure) << c.path;
      continue;
    }
    ASSERT_TRUE(got) << c.path << ": " << got.error().detail;
    ASSERT_EQ(got->size(), 4 + c.body) << c.path;
    EXPECT_EQ(std::string(got->begin(), got->begin() + 4), "head") << c.path;
    EXPECT_EQ(std::count(got->begin() + 4, got->end(), 'x'), static_cast<std::ptrdiff_t>(c.body)) << c.path;
  }
}

TEST_F(HttpClient, FailuresAndTimeLimits) {
  auto reset = exchange(get("/api/reset"));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, Error::Kind::failed);

  auto stalled = get("/api/stall");
  stalled.deadline = std::chrono::steady_clock::now() + 200ms;
  auto timed_out = exchange(stalled);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out());

  // The limit covers the body too.
  auto slow_body = get("/api/stream?p=61&p=62&delay=3000");
  slow_body.deadline = std::chrono::steady_clock::now() + 500ms;
  timed_out = exchange(slow_body);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out());

  auto past = get("/api/echo");
  past.deadline = std::chrono::steady_clock::now() - 1s;
  timed_out = exchange(past);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out());

  auto refused = exchange(Request{"GET", "http://127.0.0.1:1/api/", {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::failed);

  // A header that would break the request's framing never leaves.
  auto r = get("/api/echo");
  r.headers = {{"X-A", "1\r\nX-Injected: 1"}};
  EXPECT_FALSE(exchange(r));
  r.headers = {{"Bad Name", "1"}};
  EXPECT_FALSE(exchange(r));
  auto other = exchange(Request{"GET", "ftp://127.0.0.1/", {}, std::nullopt, std::nullopt});
  EXPECT_FALSE(other);
}

TEST_F(HttpClient, StallAndBodyLimits) {
  struct Case {
    std::string path;
    std::optional<std::chrono::milliseconds> stall;
    std::optional<std::uint64_t> max_body;
    std::optional<Error::Kind> failure;  // none: the whole body comes
  };
  const Case cases[] = {
      {"/api/stall", 300ms, std::nullopt, Error::Kind::stalled},  // no head at all
      {"/api/stream?p=61&p=62&delay=5000", 300ms, std::nullopt, Error::Kind::stalled},
      {"/api/stream?p=61&p=62&p=63&delay=100", 1000ms, std::nullopt, std::nullopt},
      {"/api/bytes?n=1000", std::nullopt, 1000, std::nullopt},
      {"/api/bytes?n=1000", std::nullopt, 999, Error::Kind::too_large},  // announced too long
      {"/api/stream?p=6162&p=6364", std::nullopt, 3, Error::Kind::too_large},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    r.stall_limit = c.stall;
    r.max_body = c.max_body;
    // Far beyond the stall limits: a stall must end the transfer before this does.
    r.deadline = std::chrono::steady_clock::now() + 20s;
    auto a = exchange(r);
    if (!c.failure) {
      EXPECT_TRUE(a) << c.path << ": " << a.error().detail;
      continue;
    }
    ASSERT_FALSE(a) << c.path;
    EXPECT_EQ(a.error().kind, *c.failure) << c.path << ": " << a.error().detail;
  }

  // A body that goes over the limit gives the pieces up to it, then the failure.
  auto over = get("/api/stream?p=6162&p=6364&delay=50");
  over.max_body = 3;
  auto read = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<std::pair<std::string, Error>> {
    auto sending = c->send(std::move(r));
    auto response = co_await std::move(sending);
    std::string body;
    for (;;) {
      auto reading = response->next_piece();
      auto piece = co_await std::move(reading);
      if (!piece) {
        co_return std::pair(body, piece.error());
      }
      body += piece->value_or("");
    }
  }(client, over));
  EXPECT_EQ(read.first, "ab");
  EXPECT_EQ(read.second.kind, Error::Kind::too_large);
  EXPECT_EQ(read.second.detail, "the answer's body is larger than 3 bytes");
}

TEST_F(HttpClient, AReaderThatIsBehindIsNoStall) {
  // The body fills what the client lets run ahead long before the reader comes back, so
  // the transfer waits for the reader, not for the server.
  auto big = get("/api/bytes?n=8388608");
  big.stall_limit = 1000ms;
  auto total = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<Result<std::size_t>> {
    auto sending = c->send(std::move(r));
    auto response = co_await std::move(sending);
    if (!response) {
      co_return std::unexpected(response.error());
    }
    auto reading = response->next_piece();
    auto first = co_await std::move(reading);
    if (!first) {
      co_return std::unexpected(first.error());
    }
    asio::steady_timer pause(co_await asio::this_coro::executor, 2500ms);
    auto pausing = pause.async_wait(asio::use_awaitable);
    co_await std::move(pausing);
    auto rest = response->read_all();
    auto body = co_await std::move(rest);
    if (!body) {
      co_return std::unexpected(body.error());
    }
    co_return first->value_or("").size() + body->size();
  }(client, big));
  ASSERT_TRUE(total) << total.error().detail;
  EXPECT_EQ(*total, 8388608u);
}

TEST_F(HttpClient, ATaskThatGivesUpAbandonsItsTransfer) {
  // Cancelled while it waits for the head, and a response dropped in the middle of its
  // body: neither holds the client up for the requests after it.
  auto gave_up = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<bool> {
    auto sending = c->send(std::move(r));
    auto raced = runtime::with_deadline(std::move(sending), std::chrono::steady_clock::now() + 100ms);
    auto result = co_await std::move(raced);
    co_return !result.has_value();
  }(client, get("/api/stall")));
  EXPECT_TRUE(gave_up);

  auto first_piece = run_task(rt, [](std::shared_ptr<Client> c, Request r) -> runtime::Task<std::string> {
    auto sending = c->send(std::move(r));
    auto response = co_await std::move(sending);
    auto reading = response->next_piece();
    auto piece = co_await std::move(reading);
    co_return **piece;
  }(client, get("/api/stream?p=61&p=62&delay=2000")));
  EXPECT_EQ(first_piece, "a");

  EXPECT_EQ(echo(get("/api/echo"))["method"], "GET");
}

TEST_F(HttpClient, ManyRequestsAtOnce) {
  constexpr int count = 20;
  std::atomic<int> ok{0};
  std::latch done(count);
  for (int i = 0; i < count; ++i) {
    rt.spawn([](std::shared_ptr<Client> c, std::string url, std::atomic<int>& n, std::latch& l) -> runtime::Task<void> {
      auto sending = c->send(Request{"GET", url, {}, std::nullopt, std::nullopt});
      auto response = co_await std::move(sending);
      if (response && response->head().status == 200) {
        auto reading = response->read_all();
        auto body = co_await std::move(reading);
        n += body.has_value();
      }
      l.count_down();
    }(client, fake->base + "/api/slow?delay=100", ok, done));
  }
  done.wait();
  EXPECT_EQ(ok, count);
}

// The open descriptors of this process whose peer is the fake's port: the client's
// connections, since the fake runs in a process of its own.
std::vector<int> connections_to(std::uint16_t port) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      fds.push_back(fd);
    }
  }
  return fds;
}

TEST_F(HttpClient, AChildProcessInheritsNoConnection) {
  EXPECT_EQ(echo(get("/api/echo"))["method"], "GET");
  // The connection stays open for the next request; it must close on exec.
  const auto port = static_cast<std::uint16_t>(std::stoi(fake->base.substr(fake->base.rfind(':') + 1)));
  auto fds = connections_to(port);
  ASSERT_FALSE(fds.empty()) << "no connection kept open";
  for (int fd : fds) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
}

}  // namespace
}  // namespace korvo::http
