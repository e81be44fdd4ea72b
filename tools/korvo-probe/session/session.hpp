// One headless run of the program for korvo-probe's invoke and script forms: the real
// start-up, permission check and dispatcher, one webview window as the caller, and the
// lines the run prints while it goes:
//   event <name> <payload json>      each event the application emits
//   channel <id> <message json>      each channel message, in the channel's own order
//   answer <n> ok <json>             each answer, when answers are printed (the script
//   answer <n> error <text>          form), in the order they come
// Every line is printed from the main loop, so they come in the order the page would
// see them.
#pragma once

#include "session/output.hpp"

#include "context/context.hpp"
#include "main/build_settings.hpp"
#include "shell/headless.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::probe {

struct SessionOptions {
  std::string label = "main";
  std::string page_url = "shell://localhost/index.html";
  std::string cookies_file;  // read at the start, written back at the end; none when empty
  std::set<std::string, std::less<>> wait_events;
  std::chrono::milliseconds wait_after{0};
};

enum class OptionRead { not_an_option, read, malformed };

// Reads one of the options that every form running commands takes ("--label L",
// "--page-url U", "--cookies FILE", "--wait-event NAME", "--wait-ms N") at args[i], and
// its value, advancing i, into `options`.
OptionRead read_session_option(std::span<const std::string_view> args, std::size_t& i, SessionOptions& options);

// "ok <json>" (bytes as {"bytes":"<base64>"}) or "error <text>" on one line.
std::string reply_line(const shell::Reply& reply);
// The answer's JSON for an "ok" line, bytes as {"bytes":"<base64>"}.
std::string reply_json(const shell::Reply& reply);

class Session {
public:
  // Runs the start-up with its own lines on standard error silenced, then adds the
  // caller's window with its cookie store. Gives the error line's text on failure.
  static std::expected<std::unique_ptr<Session>, std::string> open(const SessionOptions& options,
                                                                   const main::BuildSettings& settings,
                                                                   std::unique_ptr<context::AssetProvider> page,
                                                                   Output& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Prints each answer as an "answer" line as it comes.
  void print_answers() { print_answers_ = true; }

  // Starts a command from the caller's window without waiting for it; its number,
  // counting from 1.
  std::size_t start(std::string command, shell::InvokeBody body);
  // The answer of command `n`, once it came.
  const std::optional<shell::Reply>& answer(std::size_t n) const { return answers_.at(n - 1); }
  // The first command that has not answered, or 0 when all have.
  std::size_t first_unanswered() const;

  // Runs the main loop until every started command answered or the deadline passed.
  bool await_all(std::chrono::steady_clock::time_point deadline);
  // Runs the main loop for a while.
  void wait(std::chrono::milliseconds time);
  // Runs the main loop until `count` events came in all, 30 s at most.
  void wait_for_events(std::size_t count);
  // Runs the main loop until `count` channel messages were printed in all, 30 s at most.
  void wait_for_channel_messages(std::size_t count);
  // Runs the main loop until `path` exists, 30 s at most: a mark that a fake makes when a
  // request has reached it.
  void wait_for_file(const std::filesystem::path& path);
  // Runs the main loop until `count` chat stream tasks are left, 30 s at most, then until
  // what the ended ones emitted has been printed.
  void wait_for_streams(std::size_t count);
  // What the options ask for after the answers: the awaited events (30 s at most), then
  // the extra time.
  void linger();

  // Ends the run: nothing more is printed, and the cookie store goes back to its file.
  // The error text when the file cannot be written.
  std::expected<void, std::string> finish();

  shell::headless::HeadlessApp& app() { return *app_; }
  const std::shared_ptr<shell::headless::HeadlessWindow>& window() const { return window_; }

private:
  struct Gate;
  struct ChannelOrder {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::string> held;
  };

  Session(SessionOptions options, Output& out);
  bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  void print_channel_messages();
  void print_event(std::string_view name, std::string_view payload);

  SessionOptions options_;
  Output& out_;
  std::string origin_;
  std::shared_ptr<Gate> gate_;
  std::unique_ptr<shell::headless::HeadlessApp> app_;
  std::shared_ptr<shell::headless::HeadlessWindow> window_;
  bool print_answers_ = false;
  std::vector<std::optional<shell::Reply>> answers_;
  std::set<std::string, std::less<>> seen_events_;
  std::size_t event_count_ = 0;
  std::size_t channel_message_count_ = 0;
  std::size_t scripts_seen_ = 0;
  std::map<std::uint32_t, ChannelOrder> channels_;
};

}  // namespace korvo::probe
