/*
 * Tests the path of a page's command request through a headless app whose only handler answers
 * `echo` by sending its body back and records each command it reaches in `seen`. Tests build
 * requests with `post` and send them through `call`, which pumps the main loop until the response
 * arrives or five seconds pass. They check the status, content type, body text and allow-origin
 * header, and use `answer_head` to test the decision made from the request head alone. An empty
 * `seen` shows that a refused request never reached the handler.
 */
#include "shell/headless.hpp"
#include "shell/ipc_body.hpp"
#include "shell/scripts.hpp"

#include "korvo/ipc/json_writer.hpp"

#include "support/no_files.hpp"

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

struct Bridge : ::testing::Test {
  std::unique_ptr<headless::HeadlessApp> app;
  std::shared_ptr<headless::HeadlessWindow> main;
  // Commands that reached the handler, in order.
  std::vector<std::string> seen;

  void SetUp() override {
    Builder b;
    // Returns false for any other name, so only `echo` is answered by this handler.
    b.invoke_handler([this](Invoke& invoke) {
      if (invoke.command != "echo") {
        return false;
      }
      seen.push_back(invoke.command);
      if (invoke.has_bytes()) {
        // Copies the raw bytes out of the body and sends them back unchanged, as the bytes test
        // expects.
        auto bytes = std::get<std::vector<std::uint8_t>>(invoke.body);
        invoke.responder.resolve_bytes(std::move(bytes));
      } else {
        std::string json;
        // The parsed value is written out again, so `{"a":1}` comes back as the same text only
        // because the writer emits it in that compact form.
        ipc::Writer(json).value(std::get<ipc::Value>(invoke.body));
        invoke.responder.resolve_json(std::move(json));
      }
      return true;
    });
    // ASSERT_TRUE in SetUp stops the setup here, so no app is made from a failed context.
    auto ctx = context::build_context(std::make_unique<testing::NoFiles>(), context::ContextInputs{});
    ASSERT_TRUE(ctx);
    app = std::make_unique<headless::HeadlessApp>(std::move(b), std::move(*ctx), headless::Options{});
    main = app->add_window("main", "shell://localhost/index.html");
  }

  IpcResponse call(IpcRequest request) {
    std::optional<IpcResponse> out;
    app->handle_ipc(std::move(request), [&](IpcResponse r) { out = std::move(r); });
    // The deadline keeps a request that is never answered from hanging the test.
    app->pump_until([&] { return out.has_value(); }, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(out);
    // After a timeout the test goes on with an empty response, and the failure above is reported.
    return out.value_or(IpcResponse{});
  }

  // The defaults are an origin and a content type that the head accepts, so the body is read and
  // parsed as JSON.
  IpcRequest post(std::string command, std::string body, std::optional<std::string> origin = "shell://localhost",
                  std::optional<std::string> type = "text/plain;charset=UTF-8") {
    // The command is appended to the path unencoded, so callers write percent-escapes themselves,
    // such as `plugin%3Awindow%7Cset_title`.
    return IpcRequest{"POST",
                      "/" + std::move(command),
                      std::move(origin),
                      std::move(type),
                      std::vector<std::uint8_t>(body.begin(), body.end()),
                      main};
  }

  static std::string text(const IpcResponse& r) { return std::string(r.body.begin(), r.body.end()); }
  // Returns the first header whose name matches exactly, with case counted, or nothing when none
  // does.
  static std::optional<std::string> header(const IpcResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) {
        return v;
      }
    }
    return std::nullopt;
  }
};

TEST_F(Bridge, OwnCommandsFromTheEmbeddedPageReachTheDispatcher) {
  auto r = call(post("echo", R"({"a":1})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(text(r), R"({"a":1})");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "shell://localhost");
}

TEST_F(Bridge, AMalformedBodyIsRefusedWithTheReadersText) {
  // The five characters `{"a":` end inside a value, hence column 5; the handler never runs.
  auto r = call(post("echo", R"({"a":)"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(text(r), "invalid IPC payload: EOF while parsing a value at line 1 column 5");
  EXPECT_TRUE(seen.empty());
}

TEST_F(Bridge, BytesTravelUnchanged) {
  // The length argument keeps the leading zero byte, which would otherwise end the literal at
  // once.
  std::string payload("\x00\x01\xff\x80", 4);
  auto request = post("echo", payload, "shell://localhost", std::nullopt);
  // With no content type, the body is read only when this exact query is present.
  request.query = "tessel-body=read";
  auto r = call(std::move(request));
  EXPECT_EQ(r.content_type, "application/octet-stream");
  EXPECT_EQ(text(r), payload);
}

// The head alone decides whether the body is ever read: a refused caller, and a body that
// WebKit could only hand over by meeting a Blob reference, are answered from the head.
TEST_F(Bridge, TheHeadDecidesBeforeAnyBodyIsRead) {
  // A local copy of the refusal text, so the cases can hold it as an optional string.
  const std::string unreadable(unreadable_body);
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> type;
    std::string query;
    std::optional<std::string> answer;  // none: the body is wanted
  };
  // Cases from the table: upper-case `UTF-8` text passes but lower-case `utf-8` does not; `readx`
  // does not count as the query; a form type passes only with the query or with `charset=UTF-8`.
  const std::vector<Case> cases = {
      {"shell://localhost", "text/plain;charset=UTF-8", "", std::nullopt},
      {"shell://localhost", "application/x-www-form-urlencoded;charset=UTF-8", "", std::nullopt},
      {"shell://localhost", std::nullopt, "tessel-body=read", std::nullopt},
      {"shell://localhost", "multipart/form-data; boundary=x", "a=1&tessel-body=read", std::nullopt},
      // A Blob's own type is lower case; untyped bodies may be Blobs; forms post these.
      {"shell://localhost", "text/plain;charset=utf-8", "", unreadable},
      {"shell://localhost", std::nullopt, "", unreadable},
      {"shell://localhost", std::nullopt, "tessel-body=readx", unreadable},
      {"shell://localhost", "multipart/form-data; boundary=x", "", unreadable},
      {"shell://localhost", "application/x-www-form-urlencoded", "", unreadable},
      // A refused caller gets its refusal whatever its body.
      {"https://elsewhere.example", std::nullopt, "", "Command echo not allowed by ACL"},
      {"https://elsewhere.example", "text/plain;charset=UTF-8", "tessel-body=read", "Command echo not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // The body stays empty because only the head is judged here.
    auto request = post("echo", "", c.origin, c.type);
    request.query = c.query;
    // Gives nothing when the body is wanted, and the full 400 answer when the head alone settles
    // the request.
    auto answer = app->answer_head(request);
    SCOPED_TRACE(c.type.value_or("(no type)") + " ?" + c.query);
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (answer) {
      EXPECT_EQ(answer->status, 400);
      EXPECT_EQ(text(*answer), *c.answer);
      // Even a refused caller gets its own origin back in the allow-origin header.
      EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), c.origin);
    }
  }
}

TEST_F(Bridge, LargeBodiesAreTakenUpToTheLimit) {
  // An argument text above the inline limit is parsed on a worker and still answered.
  std::string big = R"({"a":")" + std::string(inline_parse_limit * 4, 'x') + R"("})";
  auto r = call(post("echo", big));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r), big);
  // Dropping the closing brace leaves the parser at the last character, so the column equals the
  // shortened length, `big.size() - 1`.
  auto bad = call(post("echo", big.substr(0, big.size() - 1)));
  EXPECT_EQ(text(bad),
            "invalid IPC payload: EOF while parsing an object at line 1 column " + std::to_string(big.size() - 1));
  // Only the well-formed request reached the handler.
  EXPECT_EQ(seen, std::vector<std::string>{"echo"});
}

TEST_F(Bridge, ABodyOverTheLimitIsReadOneBytePastItAndRefused) {
  // The webview's stream gives more than the limit; the reader stops one byte past it.
  IpcBody read;
  std::size_t offered = 0;
  // Keeps the whole of each room it is offered until the reader offers none.
  for (auto room = read.room(); !room.empty(); room = read.room()) {
    read.keep(room.size());
    offered += room.size();
  }
  EXPECT_TRUE(read.over_limit());
  EXPECT_EQ(offered, max_command_body + 1);
  auto over = post("echo", "", "shell://localhost", std::nullopt);
  over.query = "tessel-body=read";
  // The query marks the untyped body as readable, so the refusal comes from its size and not from
  // the head.
  over.body = std::move(read).take();
  auto refused = call(std::move(over));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text(refused), command_body_too_large);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Bridge, UnknownNamesAreNotFound) {
  // `Echo` differs only in case; the escapes decode to a space before or after the name.
  for (std::string name : {"zoom", "Echo", "%20echo", "echo%20"}) {
    auto r = call(post(name, "{}"));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  }
  // The decoded trailing space stays in the name, giving two spaces in the message.
  EXPECT_EQ(text(call(post("echo%20", "{}"))), "Command echo  not found");
  EXPECT_TRUE(seen.empty());
}

TEST_F(Bridge, AnyOtherOriginIsRefusedEveryCommand) {
  // The refused origins are another site, the literal string `null`, and no origin at all.
  for (std::optional<std::string> origin : {std::optional<std::string>("https://api.korvo.example"),
                                            std::optional<std::string>("null"), std::optional<std::string>()}) {
    auto own = call(post("echo", "{}", origin));
    EXPECT_EQ(own.status, 400);
    EXPECT_EQ(text(own), "Command echo not allowed by ACL");
    // The escaped name is decoded before it appears in the refusal.
    auto shell_cmd = call(post("plugin%3Awindow%7Cset_title", "{}", origin));
    EXPECT_EQ(text(shell_cmd), "Command plugin:window|set_title not allowed by ACL");
    // With no origin, `header` returns nothing, so this also checks that the header is absent.
    EXPECT_EQ(header(own, "Access-Control-Allow-Origin"), origin);
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(Bridge, ShellCommandsOutsideTheTableAreRefused) {
  for (std::string key : {"plugin:window|close", "plugin:dialog|confirm", "plugin:opener|open_url",
                          "plugin:Window|set_title", "plugin:nosuch|thing"}) {
    auto r = call(post(key, "{}"));
    EXPECT_EQ(text(r), "Command " + key + " not allowed by ACL");
  }
}

TEST_F(Bridge, PreflightIsAnsweredAndOtherMethodsRefused) {
  IpcRequest options{"OPTIONS", "/echo", "shell://localhost", std::nullopt, {}, main};
  auto r = call(std::move(options));
  // Preflight gets 204 with no body; any method other than OPTIONS and POST here gets 405.
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "shell://localhost");
  IpcRequest get{"GET", "/echo", "shell://localhost", std::nullopt, {}, main};
  EXPECT_EQ(call(std::move(get)).status, 405);
}

// A command answered on the main thread goes back before the request's handler returns,
// unless earlier work of the main thread still waits: then it waits behind that work, so
// that an event sent before the answer still reaches the page first.
TEST_F(Bridge, AnAnswerOnTheMainThreadOvertakesNothingPostedBeforeIt) {
  std::vector<std::string> order;
  // Nothing is pumped before the check, so the answer must already have been delivered inside
  // `handle_ipc`.
  app->handle_ipc(post("echo", "{}"), [&](IpcResponse) { order.push_back("answer"); });
  EXPECT_EQ(order, std::vector<std::string>{"answer"});

  order.clear();
  // Queues work that the main loop has not run yet, so the next answer must wait behind it.
  app->run_on_main([&] { order.push_back("earlier work"); });
  app->handle_ipc(post("echo", "{}"), [&](IpcResponse) { order.push_back("answer"); });
  EXPECT_TRUE(order.empty());
  app->pump_until([&] { return order.size() == 2; }, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(order, (std::vector<std::string>{"earlier work", "answer"}));
}

TEST_F(Bridge, AResponderDroppedWithoutAnAnswerRejects) {
  std::optional<Reply> got;
  {
    // The responder goes out of scope unanswered; its destruction alone must deliver an error
    // reply.
    Responder r([&](Reply reply) { got = std::move(reply); });
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, Reply::Kind::error);
  Responder once([&](Reply reply) { got = std::move(reply); });
  // Only the first answer counts: the later reject leaves the JSON reply in place.
  once.resolve_json("1");
  once.reject("late");
  EXPECT_EQ(got->json, "1");
}

}  // namespace
}  // namespace korvo::shell
