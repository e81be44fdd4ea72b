// The socket transport against the fake daemon: connecting, lines in and out, and the
// faults of a peer that misbehaves.
#include "runtime/frame_warning.hpp"

#include "fake_daemon.hpp"
#include "support/run_task.hpp"

#include "korvo/ipc/client.hpp"
#include "korvo/ipc/codecs.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo::testing {
namespace {

using ipc::IpcClient;
using ipc::IpcError;

// One run-time for the whole file; each exchange is one task on it.
template <class T>
T run(runtime::Task<T> task) {
  // Static, so one runtime is built on first use and shared by every test in this file.
  static runtime::Runtime rt(2);
  return run_task(rt, std::move(task));
}

// Connects, sends one request line and reads answer lines until the stream ends or fails.
struct Exchange {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Sends `request` unchanged, then reads until an error or the end of the stream. read_line returns
// each line with its ending, CRLF included. read_answer_line, chosen by `trimmed`, strips the
// ending and surrounding whitespace.
asio::awaitable<Exchange> exchange(std::filesystem::path path, std::string request, bool trimmed) {
  Exchange out;
  auto connecting = IpcClient::connect(path);
  // Each operation is created first and then moved into co_await; the same pattern is used
  // throughout the file.
  auto client = co_await std::move(connecting);
  if (!client) {
    out.error = client.error().text();
    co_return out;
  }
  auto sending = client->send_line(request);
  if (auto sent = co_await std::move(sending); !sent) {
    out.error = sent.error().text();
    co_return out;
  }
  for (;;) {
    auto reading = trimmed ? client->read_answer_line() : client->read_line();
    auto line = co_await std::move(reading);
    if (!line) {
      out.error = line.error().text();
      co_return out;
    }
    // An empty optional is the orderly end of the stream, which is not an error.
    if (!*line) {
      co_return out;
    }
    out.lines.push_back(**line);
  }
}

// Connect errors start with the socket path and keep the OS error as a link, which has_os_error
// finds.
TEST(IpcClient, ConnectFailuresNameThePathAndKeepTheCause) {
  TempFolder dir;
  auto missing = dir.path() / "korvo.sock";
  auto a = run(IpcClient::connect(missing));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(),
            "connecting to runner IPC at " + missing.native() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(a.error().has_os_error(ENOENT));

  // The socket file now exists but nobody listens, so the error changes from ENOENT to
  // ECONNREFUSED.
  make_stale_socket(missing);
  auto b = run(IpcClient::connect(missing));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(),
            "connecting to runner IPC at " + missing.native() + ": Connection refused (os error 111)");
  EXPECT_TRUE(b.error().has_os_error(ECONNREFUSED));

  // 5 + 103 = 108 bytes, which leaves no room for the terminating null in the 108-byte sun_path.
  // The error is raised before any system call and carries no OS error.
  std::string long_path = "/tmp/" + std::string(103, 'a');  // 108 bytes
  auto c = run(IpcClient::connect(long_path));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "connecting to runner IPC at " + long_path + ": path must be shorter than SUN_LEN");
  EXPECT_FALSE(c.error().has_os_error(ENOENT));

  // The explicit length 8 keeps the interior null byte, and the message repeats the path with that
  // byte included.
  auto d = run(IpcClient::connect(std::string("/tmp/a\0b", 8)));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(),
            std::string("connecting to runner IPC at /tmp/a\0b", 36) + ": paths must not contain interior null bytes");

  // A path that is not UTF-8 is shown with replacement characters.
  auto e = run(IpcClient::connect(dir.path() / "k\xff\xfe.sock"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "connecting to runner IPC at " + dir.path().native() +
                                  "/k\xEF\xBF\xBD\xEF\xBF\xBD.sock: No such file or directory (os error 2)");
}

TEST(IpcClient, LinesAsTheyComeAndTheRequestAsSent) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  std::string long_answer = "\"" + std::string(20000, 'y') + "\"";
  // Each method names the bytes the fake writes back, and whether it then closes the connection.
  FakeDaemon fake(sock, R"({"methods": {
      "crlf": {"raw": "{\"a\":1}\r\n", "close": true},
      "unended": {"raw": "one\ntwo", "close": true},
      "packet": {"raw": "first\nsecond\n\n  \u00a0x\u2003 \n", "close": true},
      "long": {"raw": "\")" +
                            std::string(20000, 'y') + R"(\"\n", "close": true},
      "nothing": {"close": true}}})");
  {
    auto x = run(exchange(sock, "{\"method\":\"crlf\"}\n", false));
    EXPECT_EQ(x.lines, std::vector<std::string>{"{\"a\":1}\r\n"});
    EXPECT_FALSE(x.error);
    // The same answer read trimmed loses its CRLF.
    auto t = run(exchange(sock, "{\"method\":\"crlf\"}\n", true));
    EXPECT_EQ(t.lines, std::vector<std::string>{"{\"a\":1}"});
  }
  {
    auto x = run(exchange(sock, "{\"method\":\"unended\"}\n", false));
    // A last piece with no line feed is still returned as a line before the end of the stream.
    EXPECT_EQ(x.lines, (std::vector<std::string>{"one\n", "two"}));
  }
  {
    auto x = run(exchange(sock, "{\"method\":\"packet\"}\n", true));
    // Lines from one write come out one at a time. The blank line is kept as an empty string, and
    // the last one is trimmed of ASCII and non-ASCII spaces down to "x".
    EXPECT_EQ(x.lines, (std::vector<std::string>{"first", "second", "", "x"}));
  }
  {
    // A 20002-byte line still arrives as one line.
    auto x = run(exchange(sock, "{\"method\":\"long\"}\n", true));
    ASSERT_EQ(x.lines.size(), 1u);
    EXPECT_EQ(x.lines[0], long_answer);
  }
  {
    // A peer that closes without writing gives no lines and no error.
    auto x = run(exchange(sock, "{\"method\":\"nothing\"}\n", false));
    EXPECT_TRUE(x.lines.empty());
    EXPECT_FALSE(x.error);
  }
  // The fake logs each request byte for byte, line feed included, one connection per exchange.
  EXPECT_EQ(fake.requests(),
            "{\"method\":\"crlf\"}\n{\"method\":\"crlf\"}\n{\"method\":\"unended\"}\n{\"method\":\"packet\"}\n"
            "{\"method\":\"long\"}\n{\"method\":\"nothing\"}\n");
}

TEST(IpcClient, InvalidUtf8AndEndlessLinesFail) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"methods": {
      "bad": {"raw_hex": "7b2261223a22ff227d0a", "close": true},
      "endless": {"endless": true}}})");
  // The bytes sent here are not valid UTF-8, so the trimmed read fails instead of returning the
  // line.
  auto bad = run(exchange(sock, "{\"method\":\"bad\"}\n", true));
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");
  // The fake never ends its line, so the read must stop at the cap rather than buffer without
  // bound.
  auto endless = run(exchange(sock, "{\"method\":\"endless\"}\n", true));
  EXPECT_EQ(endless.error, "the Korvo daemon sent a line longer than 16777216 bytes");
}

// max_line is 16777216 bytes before the line feed. A line of exactly that length passes, and one
// more byte fails without returning any part of it.
TEST(IpcClient, TheLineCapIsExact) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"methods": {
      "at": {"line_bytes": 16777216, "close": true},
      "over": {"line_bytes": 16777217, "close": true}}})");
  auto at = run(exchange(sock, "{\"method\":\"at\"}\n", false));
  EXPECT_FALSE(at.error) << *at.error;
  ASSERT_EQ(at.lines.size(), 1u);
  EXPECT_EQ(at.lines[0].size(), IpcClient::max_line + 1);  // with its line feed
  auto over = run(exchange(sock, "{\"method\":\"over\"}\n", false));
  EXPECT_TRUE(over.lines.empty());
  EXPECT_EQ(over.error, "the Korvo daemon sent a line longer than 16777216 bytes");
}

// After the peer has closed, several 1 MiB writes follow until one fails. That failure must come
// back as an IpcError with EPIPE or ECONNRESET, not as a signal that ends the test process.
TEST(IpcClient, WritingToAClosedPeerIsAnErrorNotASignal) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"default": {"close": true}})");
  auto result = run([](std::filesystem::path path) -> asio::awaitable<std::optional<IpcError>> {
    auto connecting = IpcClient::connect(path);
    auto client = co_await std::move(connecting);
    if (!client) {
      co_return client.error();
    }
    auto first = client->send_line("{\"method\":\"x\"}\n");
    co_await std::move(first);
    auto reading = client->read_line();
    // Once this read returns, the peer is gone, so the writes below go to a closed socket.
    co_await std::move(reading);  // the peer has closed once this returns
    std::string big(1 << 20, ' ');
    big += "\n";
    for (int i = 0; i < 8; ++i) {
      auto sending = client->send_line(big);
      if (auto sent = co_await std::move(sending); !sent) {
        co_return sent.error();
      }
    }
    co_return std::nullopt;
  }(sock));
  // Holding an error means at least one of the eight sends failed.
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_os_error(EPIPE) || result->has_os_error(ECONNRESET)) << result->text();
}

// Sends `request` and reads every answer until the stream ends; the texts of the answers
// (their written form) or the first failure's text.
asio::awaitable<Exchange> answers(std::filesystem::path path, ipc::Request request) {
  Exchange out;
  auto connecting = IpcClient::connect(path);
  auto client = co_await std::move(connecting);
  if (!client) {
    out.error = client.error().text();
    co_return out;
  }
  // request writes the request and returns its first parsed response; next_response then returns
  // the rest, with an empty optional at the end of the stream.
  auto asking = client->request(std::move(request));
  auto first = co_await std::move(asking);
  if (!first) {
    out.error = first.error().text();
    co_return out;
  }
  // to_json writes the parsed response again, so lines hold the client's written form, not the
  // bytes received.
  out.lines.push_back(*first->to_json());
  for (;;) {
    auto reading = client->next_response();
    auto next = co_await std::move(reading);
    if (!next) {
      out.error = next.error().text();
      co_return out;
    }
    if (!*next) {
      co_return out;
    }
    out.lines.push_back(*(*next)->to_json());
  }
}

TEST(IpcClient, RequestGivesTheFirstAnswerAndTheRestFollow) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"methods": {
      "hello": {"raw": "{\"result\":\"ack\"}\r\n[\"ack\",null]\n{\"result\":\"config\",\"data\":{\"b\":1,\"a\":2}}", "close": true},
      "status_get": {"close": true},
      "config_get": {"raw": "\n", "close": true},
      "credentials_reload": {"raw": "{\"result\":\"nope\"}\n"}}})");
  auto x = run(answers(sock, ipc::Request::make<ipc::Method::hello>()));
  // The three answers are a CRLF-ended object, an array form and an unended last line. The array
  // form writes back as the same object, and the data keys come out reordered as a, b.
  EXPECT_EQ(x.lines, (std::vector<std::string>{R"({"result":"ack"})", R"({"result":"ack"})",
                                               R"({"result":"config","data":{"a":2,"b":1}})"}));
  EXPECT_FALSE(x.error);

  auto closed = run(answers(sock, ipc::Request::make<ipc::Method::status_get>()));
  // A close before any answer is an error naming the socket, unlike the plain end of stream that
  // read_line reports.
  EXPECT_EQ(closed.error, "daemon closed IPC at " + sock.native());
  auto empty = run(answers(sock, ipc::Request::make<ipc::Method::config_get>()));
  // An empty line fails exactly as Response::from_json("") does.
  EXPECT_EQ(empty.error, ipc::Response::from_json("").error().text());
  auto unknown = run(answers(sock, ipc::Request::make<ipc::Method::credentials_reload>()));
  // An unknown result fails parsing even though the fake leaves the connection open.
  EXPECT_EQ(unknown.error, ipc::Response::from_json(R"({"result":"nope"})").error().text());

  // A request that cannot be written sends nothing at all.
  auto unwritable = run(answers(sock, ipc::Request::make<ipc::Method::runner_reconfigure>(
                                          {.runner = "r", .changes = {.working_dir = "/w/\xff"}})));
  // Encoding fails on the working_dir that is not UTF-8 before any byte is written, so the log
  // below has no runner_reconfigure line.
  EXPECT_EQ(unwritable.error, "path contains invalid UTF-8 characters");
  EXPECT_EQ(fake.requests(),
            "{\"method\":\"hello\"}\n{\"method\":\"status_get\"}\n{\"method\":\"config_get\"}\n"
            "{\"method\":\"credentials_reload\"}\n");
}

// A deadline ends only a wait that is still needed: what has come already is taken first,
// even after the deadline has passed.
TEST(IpcClient, ADeadlineEndsOnlyAWaitThatIsStillNeeded) {
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"methods": {
      "hello": {"raw": "{\"result\":\"ack\"}\n{\"result\":\"ack\"}\n", "silent": true},
      "status_get": {"silent": true}}})");
  using Clock = std::chrono::steady_clock;
  auto outcome = run([](std::filesystem::path path) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto connecting = IpcClient::connect(path);
    auto client = co_await std::move(connecting);
    if (!client) {
      co_return std::vector<std::string>{client.error().text()};
    }
    // Both answers came in one write; the second waits in the client's buffer.
    auto asking = client->request(ipc::Request::make<ipc::Method::hello>());
    auto first = co_await std::move(asking);
    seen.push_back(first ? *first->to_json() : first.error().text());
    // The deadline is already past, yet the second answer is already in the buffer, so it is
    // returned.
    client->set_deadline(Clock::now() - std::chrono::seconds(1));
    auto reading = client->next_response();
    auto second = co_await std::move(reading);
    seen.push_back(second && *second ? *(*second)->to_json() : "no second answer");
    // This read needs the socket, and the fake stays silent, so the past deadline ends it as
    // timed_out.
    auto stalling = client->next_response();
    auto third = co_await std::move(stalling);
    seen.push_back(!third && third.error().timed_out ? "timed out" : "no time-out");

    auto again = IpcClient::connect(path);
    auto silent = co_await std::move(again);
    if (!silent) {
      co_return std::vector<std::string>{silent.error().text()};
    }
    // On a fresh connection, a 50 ms deadline ends a request whose answer never comes.
    silent->set_deadline(Clock::now() + std::chrono::milliseconds(50));
    auto waiting = silent->request(ipc::Request::make<ipc::Method::status_get>());
    auto never = co_await std::move(waiting);
    seen.push_back(!never && never.error().timed_out ? "timed out" : "no time-out");
    co_return seen;
  }(sock));
  EXPECT_EQ(outcome,
            (std::vector<std::string>{R"({"result":"ack"})", R"({"result":"ack"})", "timed out", "timed out"}));
}

// The clients' deadlines share one timer: a deadline earlier than the one the timer waits
// for moves it, and after a firing it waits for the next one still out.
TEST(IpcClient, DeadlinesOfClientsAtOnceEachEndTheirOwnWait) {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  TempFolder dir;
  auto sock = dir.path() / "korvo.sock";
  FakeDaemon fake(sock, R"({"methods": {"status_get": {"silent": true}}})");
  // Both coroutines append here and may run on different threads, so the mutex guards the order.
  struct Ended {
    std::mutex mutex;
    std::vector<std::string> order;
  };
  auto ended = std::make_shared<Ended>();
  auto stalled = [](std::filesystem::path path, std::string name, std::chrono::milliseconds deadline,
                    std::shared_ptr<Ended> out) -> asio::awaitable<void> {
    auto connecting = IpcClient::connect(path);
    auto client = co_await std::move(connecting);
    std::string outcome = name;
    if (!client) {
      outcome += ": " + client.error().text();
    } else {
      client->set_deadline(Clock::now() + deadline);
      auto waiting = client->request(ipc::Request::make<ipc::Method::status_get>());
      auto never = co_await std::move(waiting);
      outcome += !never && never.error().timed_out ? " timed out" : " no time-out";
    }
    std::lock_guard lock(out->mutex);
    out->order.push_back(outcome);
  };
  // operator&& runs both coroutines at once and waits for both. "late" is set up with 3000 ms
  // first, so the 50 ms deadline must pull the shared timer earlier, and the timer must then wait
  // again for "late".
  run([](auto both) -> asio::awaitable<void> {
    co_await std::move(both);
  }(stalled(sock, "late", std::chrono::milliseconds(3000), ended) &&
                    stalled(sock, "early", std::chrono::milliseconds(50), ended)));
  // "early" first shows its deadline was not held behind the later one; "late" timing out shows
  // the timer waited again after the first firing.
  EXPECT_EQ(ended->order, (std::vector<std::string>{"early timed out", "late timed out"}));
}

TEST(IpcError, TextsJoinTheirLinks) {
  // os() gives the system's error text followed by "(os error N)".
  EXPECT_EQ(IpcError::os(EPIPE).text(), "Broken pipe (os error 32)");
  IpcError e = IpcError::message("outer");
  // text joins the links with ": ", outermost first.
  e.links.push_back(IpcError::os(ENOENT).links[0]);
  EXPECT_EQ(e.text(), "outer: No such file or directory (os error 2)");
  // Each of the two stray bytes gets its own replacement, the cut-off sequence gets one, and the
  // complete four-byte sequence passes unchanged.
  EXPECT_EQ(ipc::lossy_utf8("a\x80\x80"
                            "b\xE2\x82"
                            "c\xF0\x9F\x98\x80"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xF0\x9F\x98\x80");
}

// The check passes over ASCII several words at a time: a bad or cut-off sequence is still found
// wherever it falls against the word edges, and a good one across an edge passes.
TEST(Utf8Check, FindsBadSequencesWhereverTheyFall) {
  // `eight` fills one 8-byte word, so prefixes of seven, six or several words put bad bytes at
  // word starts, in mid-word and after long ASCII runs. They also place good multi-byte sequences
  // across word edges.
  const std::string eight = "abcdefgh";
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {eight + eight, true},
      {eight + "a\xFF", false},
      {eight + eight + "\x80" + eight, false},
      {"abcdefg\xC3\xA9" + eight, true},
      {"abcdef\xE2\x82\xAC" + eight, true},
      {"abcdefg\xC3", false},
      {eight + "\xE2\x82" + eight, false},
      {eight + "\xED\xA0\x80" + eight, false},
      {eight + "\xF0\x9F\x98\x80" + eight + "\xC0\xAF", false},
      {eight + eight + eight + "abcdefg\xFF" + eight, false},
      {eight + eight + eight + eight + "\xE2\x82" + eight + eight + eight + eight, false},
      {eight + eight + eight + "abcdefg\xC3\xA9" + eight + eight + eight + eight, true},
  };
  for (const Case& c : cases) {
    // The failure message passes the text through lossy_utf8 so the test output stays printable.
    EXPECT_EQ(ipc::is_valid_utf8(c.text), c.valid) << ipc::lossy_utf8(c.text);
  }
}

}  // namespace
}  // namespace korvo::testing
