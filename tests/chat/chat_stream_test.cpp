// Chat streams against the fake daemon, in a headless application whose events the test
// sees as they are emitted: many chats at once, stalls, warm-ups, replaced streams and
// the faults that end a stream.
#include "chat/chat.hpp"

#include "daemon/daemon.hpp"
#include "daemon/fake_daemon.hpp"
#include "shell/headless.hpp"
#include "support/no_files.hpp"
#include "support/run_task.hpp"

#include "korvo/ipc/value.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using chat::StreamKind;

// The message id of every send request. `completed()` echoes it, and the expected request lines
// spell it out.
constexpr std::string_view message_id = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11";

// Gives each chat number its own session id by zero-padding n into the last group, e.g. 7 gives
// "…-8333-000000000007". n must be non-negative and fit 12 digits for the text to parse. The
// 40-byte buffer holds the 36 characters and the terminator.
ipc::Uuid chat_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "5a0c7d9e-1111-4222-8333-%012d", n);
  return *ipc::Uuid::parse(text);
}

// A script step answering chat_started. The fake fills "$chat_session_id" per stream, so one
// script serves every chat.
std::string started() {
  return R"({"answer": {"result": "chat_started", "data": {"chat_session_id": "$chat_session_id",
            "local_thread_id": "t1", "started_at": "2026-03-01T10:00:00Z"}}})";
}
// A delta step sent after `delay` seconds. Its bridge_seq is "$seq", which the hundred-chat test
// expects to equal the step's 1-based place in the stream.
std::string event(double delay = 0) {
  return R"({"delay": )" + std::to_string(delay) + R"(, "answer": {"result": "chat_event", "data": {
            "chat_session_id": "$chat_session_id", "bridge_seq": "$seq", "kind": "delta", "payload": {"t": "x"}}}})";
}
// The last step of a successful send. It carries `message_id`.
std::string completed() {
  return R"({"answer": {"result": "chat_message_completed", "data": {"chat_session_id": "$chat_session_id",
            "message_id": ")" +
         std::string(message_id) + R"(", "status": "done", "completed_at": "2026-03-01T10:00:05Z"}}})";
}

// One emitted event as the test recorded it, with its payload parsed. Both accessors return ""
// when the field is absent.
struct Event {
  std::string name;
  ipc::Value payload;

  std::string result() const { return payload.find("result") ? payload.find("result")->as_string() : ""; }
  std::string chat() const {
    const auto* data = payload.find("data");
    // Frames nest the id under "data", while error payloads carry chat_session_id at the top
    // level, so both places are tried.
    const auto* id = data ? data->find("chat_session_id") : payload.find("chat_session_id");
    return id ? id->as_string() : "";
  }
};

// A headless app with a `ChatState` and a 4-worker runtime; every event it emits is parsed and
// kept in `events_` under `mutex_`.
class ChatStreams : public ::testing::Test {
protected:
  ChatStreams() : socket_(home_.runtime() / "korvo" / "korvo.sock") {
    fs::create_directories(socket_.parent_path());
    shell::Builder builder;
    builder.manage(std::make_unique<chat::ChatState>());
    auto ctx = context::build_context(std::make_unique<NoFiles>(), context::ContextInputs{});
    shell::headless::Options options;
    // The hook runs before the event is recorded and outside `mutex_`, so a hook may start a
    // stream while the frame is still being handed on. The payload is dereferenced unchecked, so
    // every emitted payload must be JSON.
    options.on_event = [this](std::string_view name, std::string_view payload) {
      if (on_event_) {
        on_event_(name, payload);
      }
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), *ipc::parse(payload)});
      changed_.notify_all();
    };
    app_ = std::make_unique<shell::headless::HeadlessApp>(std::move(builder), std::move(*ctx), std::move(options),
                                                          std::make_unique<runtime::Runtime>(4));
  }
  // Resets `app_` first because members are destroyed in reverse order: the mutex, condition and
  // event list that the callbacks use would otherwise be gone while streams still run.
  ~ChatStreams() override { app_.reset(); }

  // Emplacing replaces any fake already serving the socket with one running `script`.
  void serve(const std::string& script) { fake_.emplace(socket_, script); }

  // Returns the result of `start_stream`: success, or an error text such as `still_in_progress`
  // when the chat already has a stream that a request of this kind may not replace.
  std::expected<void, std::string> start(int chat, StreamKind kind) {
    auto request =
        kind == StreamKind::send
            ? ipc::Request::make<ipc::Method::chat_send>(
                  {.chat_session_id = chat_id(chat), .message_id = *ipc::Uuid::parse(message_id), .content = "hi"})
            : ipc::Request::make<ipc::Method::chat_warm>({.chat_session_id = chat_id(chat)});
    return chat::start_stream(*app_, socket_, chat_id(chat), kind, std::move(request));
  }

  // Runs a chat command as the dispatcher would; its answer, or its error text.
  std::expected<std::string, std::string> call(runtime::Task<void> (*command)(shell::Invoke), std::string args) {
    // The responder fulfils the promise, and `reply.get()` blocks until the command has answered.
    // A command that never answers would block here.
    std::promise<shell::Reply> answered;
    auto reply = answered.get_future();
    shell::Invoke invoke;
    invoke.body = *ipc::parse(args);
    invoke.app = app_.get();
    invoke.responder = shell::Responder([&answered](shell::Reply r) { answered.set_value(std::move(r)); });
    run_task(app_->runtime(), command(std::move(invoke)));
    // `reply.get()` blocks until the responder has been called, so the command must answer before
    // this returns.
    auto r = reply.get();
    if (r.kind == shell::Reply::Kind::error) {
      return std::unexpected(r.error);
    }
    return r.json;
  }

  std::vector<Event> events() {
    // Returns a copy so callers can inspect it without holding the lock.
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `done` holds for the events seen so far.
  void wait_events(const std::function<bool(const std::vector<Event>&)>& done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under `mutex_` on each notification, and the wait fails after 60 s,
    // reporting how many events had arrived.
    ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return done(events_); })) << events_.size() << " events";
  }
  void wait_count(std::string_view name, std::size_t n) {
    wait_events([&](const std::vector<Event>& seen) {
      // Counts events by name, e.g. frames, and is satisfied at n or more.
      return static_cast<std::size_t>(
                 std::count_if(seen.begin(), seen.end(), [&](const Event& e) { return e.name == name; })) >= n;
    });
  }

  chat::ChatStreams streams() {
    // Copies the shared stream table under its own mutex, so each call gives a consistent
    // snapshot.
    auto& shared = app_->state<chat::ChatState>().shared();
    std::lock_guard lock(shared->mutex);
    return shared->value;
  }
  // The end step comes after the stream's last event; polls until it has run.
  void wait_no_streams() {
    // Polls every 5 ms for up to 30 s. The last check is an `EXPECT`, so a test keeps going after
    // a timeout.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!streams().streams.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(streams().streams.empty());
  }

  // The fake's log of request lines. `fake_` must be engaged.
  std::string requests() const { return fake_->requests(); }

  // Declared before `socket_` because the socket path is built from it.
  TempHome home_;
  fs::path socket_;
  std::optional<FakeDaemon> fake_;
  // An optional hook called with each event before it is recorded. It is empty unless a test sets
  // it.
  std::function<void(std::string_view, std::string_view)> on_event_;
  std::unique_ptr<shell::headless::HeadlessApp> app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

TEST_F(ChatStreams, HundredChatsAtOnceEachGetAllTheirFramesInOrder) {
  // Each chat gets 22 frames: started, 20 deltas 2 ms apart, and completed, so 100 chats give
  // 2200.
  std::string steps = started();
  for (int i = 0; i < 20; ++i) {
    // The 2 ms delays keep streams open at the same time, so their frames interleave across the
    // four workers.
    steps += "," + event(0.002);
  }
  serve(R"({"methods": {"chat_send": {"stream": [)" + steps + "," + completed() + "]}}}");
  for (int chat = 0; chat < 100; ++chat) {
    ASSERT_TRUE(start(chat, StreamKind::send));
  }
  wait_count(chat::frame_event, 100 * 22);

  std::map<std::string, std::vector<Event>> by_chat;
  for (auto& e : events()) {
    // Any error event fails here, and its message is printed.
    ASSERT_EQ(e.name, chat::frame_event) << e.payload.find("message")->as_string();
    by_chat[e.chat()].push_back(e);
  }
  ASSERT_EQ(by_chat.size(), 100U);
  for (const auto& [chat, frames] : by_chat) {
    ASSERT_EQ(frames.size(), 22U) << chat;
    EXPECT_EQ(frames.front().result(), "chat_started");
    EXPECT_EQ(frames.back().result(), "chat_message_completed");
    // Only the deltas carry bridge_seq. The first delta, i = 1, follows started and carries 2.
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
      EXPECT_EQ(frames[i].payload.find("data")->find("bridge_seq")->as_unsigned(), i + 1) << chat;
    }
  }
  wait_no_streams();
  // Every started stream takes one generation, so 100 streams leave the counter at 100.
  EXPECT_EQ(streams().generation_counter, 100U);
}

TEST_F(ChatStreams, StalledStreamsHoldNoWorkerAndOnlyCloseFreesTheChat) {
  // "silent" keeps each connection open after chat_started, so all 8 streams stay live.
  serve(R"({"methods": {"chat_send": {"stream": [)" + started() + R"(], "silent": true},
             "chat_close": {"answer": {"result": "ack"}},
             "credentials_reload": {"answer": {"result": "ack"}}}})");
  // More stalled streams than the run-time has workers.
  for (int chat = 0; chat < 8; ++chat) {
    ASSERT_TRUE(start(chat, StreamKind::send));
  }
  wait_count(chat::frame_event, 8);
  // An answered `credentials_reload` shows a worker is still free while 8 streams wait on 4
  // workers.
  EXPECT_EQ(run_task(app_->runtime(), daemon::daemon_credentials_reload()), daemon::PageResult("null"));

  // Chat 0 still has its stalled stream, so a second send is refused.
  EXPECT_EQ(start(0, StreamKind::send), std::unexpected(std::string(chat::still_in_progress)));
  std::string args = R"({"chatSessionId": ")" + chat_id(0).to_string() + R"("})";
  // Looks up chat_close among the chat commands by name and calls its async handler as the
  // dispatcher would.
  auto chat_close = std::ranges::find(chat::commands(), "chat_close", &shell::CommandArm::name)->async;
  EXPECT_EQ(call(chat_close, args), "null");
  // Only chat 0's entry is gone; the other seven stalls remain.
  EXPECT_EQ(streams().streams.size(), 7U);
  EXPECT_TRUE(start(0, StreamKind::send));
  // The ninth frame is chat_started of chat 0's new stream.
  wait_count(chat::frame_event, 9);
  // The closed stream was stopped without a word.
  for (const auto& e : events()) {
    EXPECT_EQ(e.name, chat::frame_event);
  }
}

TEST_F(ChatStreams, WarmUpsGiveWayToMessagesAndToEachOther) {
  serve(R"({"methods": {"chat_warm": {"stream": [)" + started() + R"(], "silent": true},
             "chat_send": {"stream": [)" +
        started() + R"(], "silent": true}}})");
  ASSERT_TRUE(start(1, StreamKind::warm));
  // The first warm-up takes generation 1. The second replaces it and takes generation 2.
  wait_count(chat::frame_event, 1);
  ASSERT_TRUE(start(1, StreamKind::warm));
  wait_count(chat::frame_event, 2);
  EXPECT_EQ(streams().streams.at(chat_id(1)).generation, 2U);
  // A send replaces the live warm-up and takes generation 3.
  ASSERT_TRUE(start(1, StreamKind::send));
  wait_count(chat::frame_event, 3);
  // A warm-up while the message is answered changes nothing and sends nothing: it starts
  // no stream (each one takes a generation), so nothing of it can reach the daemon later.
  ASSERT_TRUE(start(1, StreamKind::warm));
  auto now = streams();
  EXPECT_EQ(now.generation_counter, 3U);
  auto entry = now.streams.at(chat_id(1));
  EXPECT_EQ(entry.generation, 3U);
  EXPECT_EQ(entry.kind, StreamKind::send);
  std::string id = chat_id(1).to_string();
  std::string warm = R"({"method":"chat_warm","params":{"chat_session_id":")" + id + "\"}}\n";
  std::string send = R"({"method":"chat_send","params":{"chat_session_id":")" + id + R"(","message_id":")" +
                     std::string(message_id) + R"(","content":"hi"}})" + "\n";
  // The fourth warm-up was not sent, so the log holds exactly warm, warm, send.
  EXPECT_EQ(requests(), warm + warm + send);
  // The replaced warm-ups were stopped without a word.
  EXPECT_EQ(events().size(), 3U);
}

TEST_F(ChatStreams, AStreamEndingAfterItWasReplacedLeavesTheNewEntry) {
  serve(R"({"methods": {"chat_warm": {"stream": [)" + completed() + R"(]},
             "chat_send": {"stream": [)" +
        started() + R"(], "silent": true}}})");
  // The message comes while the warm-up hands on its last frame: the warm-up then ends
  // with an entry that is no longer its own.
  std::expected<void, std::string> replaced = std::unexpected("not yet");
  // Starts the send from inside the hook, while the warm-up's completion frame is still being
  // delivered.
  on_event_ = [&](std::string_view, std::string_view payload) {
    if (payload.find("chat_message_completed") != std::string_view::npos) {
      // Written on the event thread before the hook's caller locks `mutex_` and records the frame.
      // `wait_count` takes the same mutex, so the value is visible when it is read below.
      replaced = start(1, StreamKind::send);
    }
  };
  ASSERT_TRUE(start(1, StreamKind::warm));
  wait_count(chat::frame_event, 2);
  EXPECT_TRUE(replaced);
  // The warm-up's task has ended once it let go of the state: only the state object and
  // the message's stream hold it then.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Two references mean the state object and the live send stream. Anything above two means the
  // warm-up's task still holds the state.
  while (app_->state<chat::ChatState>().shared().use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(app_->state<chat::ChatState>().shared().use_count(), 2);
  auto now = streams();
  ASSERT_EQ(now.streams.size(), 1U);
  // The send's entry, generation 2, survives the warm-up's ending.
  EXPECT_EQ(now.streams.at(chat_id(1)).generation, 2U);
  // The live send stream still owns the chat, so a second send is refused.
  EXPECT_EQ(start(1, StreamKind::send), std::unexpected(std::string(chat::still_in_progress)));
}

// Every ending: the frames the page gets, its one error or none, and the chat is free
// again once the stream has ended.
TEST_F(ChatStreams, EachEndingOfAStream) {
  // The error text for a stream that ends before a completion or failure frame.
  std::string closed = "the Korvo daemon closed the chat stream before it completed";
  std::string failed = R"({"answer": {"result": "chat_failed", "data": {"chat_session_id": "$chat_session_id",
                           "code": "engine_down", "failed_at": "2026-03-01T10:00:01Z"}}})";
  std::string delta = R"({"answer": {"result": "status_delta", "data": {"daemon": {"cloud_url": "c", "connected": true,
                          "uptime_secs": 5}, "runners": []}}})";
  struct Case {
    std::optional<std::string> action;  // of chat_send; none: no daemon at all
    std::vector<std::string> frames;
    std::optional<std::string> message;
  };
  // Each chat_send request takes the next action in order. The no-daemon case must stay last,
  // because the fake it removes is not started again.
  const Case cases[] = {
      {R"({"answer": {"result": "ack"}})", {}, std::nullopt},
      {R"({"stream": [)" + failed + "]}", {"chat_failed"}, std::nullopt},
      {R"({"stream": [)" + delta + "," + completed() + "]}", {"status_delta", "chat_message_completed"}, std::nullopt},
      // The last line may end with the connection instead of a line feed.
      {R"({"stream": [)" + started() + R"(, {"raw": "{\"result\":\"chat_closed\",\"data\":{\"chat_session_id\":\")" +
           chat_id(1).to_string() + R"(\",\"closed_at\":\"2026-03-01T10:00:09Z\"}}"}], "close": true})",
       {"chat_started", "chat_closed"},
       std::nullopt},
      {R"({"answer": {"result": "error", "data": {"code": 42, "message": "busy"}}})", {}, "daemon error 42: busy"},
      {R"({"stream": [)" + started() + R"(], "close": true})", {"chat_started"}, closed},
      {R"({"stream": [)" + started() +
           R"(, {"answer": {"result": "error", "data": {"code": -1, "message": "gone"}}}]})",
       {"chat_started"},
       "daemon error -1: gone"},
      {R"({"stream": [)" + started() + R"(, {"raw": "{\"result\": nonsense}\n"}]})",
       {"chat_started"},
       "expected value at line 1 column 12"},
      {R"({"stream": [)" + started() + R"(, {"raw": " \n"}]})",
       {"chat_started"},
       "EOF while parsing a value at line 1 column 0"},
      {R"({"stream": [)" + started() + R"(, {"raw_hex": "ff0a"}]})",
       {"chat_started"},
       "stream did not contain valid UTF-8"},
      {R"({"close": true})", {}, "chat request failed: daemon closed IPC at " + socket_.native()},
      {R"({"raw": "[1]\n"})",
       {},
       "chat request failed: invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {std::nullopt, {}, "connecting to the Korvo daemon: connecting to runner IPC at " + socket_.native()},
  };
  // One action per request, in the order of the cases.
  std::string actions;
  for (const auto& c : cases) {
    if (c.action) {
      // Joins the actions into one JSON array; the no-daemon case adds none.
      actions += (actions.empty() ? "" : ",") + *c.action;
    }
  }
  serve(R"({"methods": {"chat_send": [)" + actions + "]}}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.value_or("no daemon"));
    if (!c.action) {
      // With no fake, the connection itself fails, and the error is reported on the error event
      // rather than by `start`.
      fake_.reset();
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared so each case sees only its own events.
      events_.clear();
    }
    // `start` succeeds even when the connection will fail; every failure arrives later as an error
    // event.
    ASSERT_TRUE(start(1, StreamKind::send));
    // The end step comes after the last event, so once the chat is free every event is in.
    wait_no_streams();
    auto seen = events();
    std::vector<std::string> frames;
    for (const auto& e : seen) {
      if (e.name == chat::frame_event) {
        frames.push_back(e.result());
      }
    }
    EXPECT_EQ(frames, c.frames);
    if (c.message) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().name, chat::error_event);
      EXPECT_EQ(seen.back().payload.find("message")->as_string(), *c.message);
      EXPECT_EQ(seen.back().chat(), chat_id(1).to_string());
    }
    // Exactly the frames plus at most one error, so nothing extra is emitted.
    EXPECT_EQ(seen.size(), c.frames.size() + (c.message ? 1 : 0));
  }
}

TEST_F(ChatStreams, ADaemonThatDiesMidStream) {
  // The stream stays open after chat_started until the fake is destroyed.
  serve(R"({"methods": {"chat_send": {"stream": [)" + started() + R"(], "silent": true}}})");
  ASSERT_TRUE(start(1, StreamKind::send));
  wait_count(chat::frame_event, 1);
  // Destroying the fake drops the open connection mid-stream, which ends with the same text as a
  // daemon that closes before completing.
  fake_.reset();
  wait_count(chat::error_event, 1);
  wait_no_streams();
  auto seen = events();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].payload.find("message")->as_string(),
            "the Korvo daemon closed the chat stream before it completed");
}

}  // namespace
}  // namespace korvo::testing
