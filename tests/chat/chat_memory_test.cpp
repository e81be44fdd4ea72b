// Chat streams whose answers come at the daemon's line cap: each line is read, decoded
// and written again for the page, and several chats at once must stay within 64 MiB of
// memory each (the line, its decoded answer and the frame together).
#include "chat/chat.hpp"

#include "daemon/fake_daemon.hpp"
#include "shell/headless.hpp"
#include "support/no_files.hpp"
#include "support/peak_memory.hpp"

#include "korvo/ipc/client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view message_id = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11";

ipc::Uuid chat_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "5a0c7d9e-1111-4222-8333-%012d", n);
  return *ipc::Uuid::parse(text);
}

TEST(ChatMemory, ChatsAnsweredAtTheLineCapStayWithin64MiBEach) {
  if (!memory_is_measurable) {
    GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so resident memory says nothing here";
  }
  constexpr int chats = 8;
  // Near the cap, one chat event whose payload is a long list of small nested values,
  // written as the fake writes it: compact, keys in order, so the frame repeats it.
  constexpr std::size_t line_bytes = ipc::IpcClient::max_line - 64;
  const std::string element = R"({"k":[1,{"v":null}],"s":"x"})";
  TempHome home;
  fs::path socket = home.runtime() / "korvo" / "korvo.sock";
  FakeDaemon fake(socket, R"({"methods": {"chat_send": {"stream": [
      {"answer": {"result": "chat_event", "data": {"chat_session_id": "$chat_session_id", "bridge_seq": 1,
                                                   "kind": "delta", "payload": {"items": "$fill"}}},
       "fill": {"bytes": )" + std::to_string(line_bytes) +
                              R"(, "element": )" + element + R"(}},
      {"answer": {"result": "chat_message_completed", "data": {"chat_session_id": "$chat_session_id",
       "message_id": ")" + std::string(message_id) +
                              R"(", "status": "done", "completed_at": "2026-03-01T10:00:05Z"}}}],
      "close": true}}})");

  // The events are looked at as they come and not kept, so that the test holds nothing
  // of the frames it measures.
  std::mutex mutex;
  std::condition_variable changed;
  int big_frames = 0;
  int ends = 0;
  std::vector<std::string> faults;
  shell::Builder builder;
  builder.manage(std::make_unique<chat::ChatState>());
  auto ctx = context::build_context(std::make_unique<NoFiles>(), context::ContextInputs{});
  shell::headless::Options options;
  options.on_event = [&](std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex);
    if (name != chat::frame_event) {
      faults.emplace_back(payload.substr(0, 200));
    } else if (payload.starts_with(R"({"result":"chat_message_completed")")) {
      ++ends;
    } else if (payload.starts_with(R"({"result":"chat_event","data":{"chat_session_id":")") &&
               payload.ends_with(element + "]}}}") && payload.size() > line_bytes - 2 * element.size()) {
      ++big_frames;
    } else {
      faults.emplace_back(payload.substr(0, 200));
    }
    changed.notify_all();
  };
  auto app = std::make_unique<shell::headless::HeadlessApp>(std::move(builder), std::move(*ctx), std::move(options),
                                                            std::make_unique<runtime::Runtime>(4));

  // The high-water mark counts only what the streams add.
  const double grown = peak_growth_mib([&] {
    for (int chat = 0; chat < chats; ++chat) {
      auto request = ipc::Request::make<ipc::Method::chat_send>(
          {.chat_session_id = chat_id(chat), .message_id = *ipc::Uuid::parse(message_id), .content = "hi"});
      ASSERT_TRUE(chat::start_stream(*app, socket, chat_id(chat), chat::StreamKind::send, std::move(request)));
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return ends + static_cast<int>(faults.size()) >= chats; }))
        << big_frames << " large frames, " << ends << " ends";
  });
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(faults, std::vector<std::string>());
    EXPECT_EQ(big_frames, chats);
  }
  EXPECT_LT(grown, chats * 64.0) << grown << " MiB for " << chats << " chats";
  std::printf("peak growth: %.0f MiB for %d chats\n", grown, chats);
  app.reset();
}

}  // namespace
}  // namespace korvo::testing
