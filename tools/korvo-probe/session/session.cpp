#include "session/session.hpp"

#include "session/cookie_file.hpp"
#include "session/origin.hpp"

#include "chat/chat.hpp"
#include "main/startup.hpp"
#include "shell/base64.hpp"
#include "shell/resources.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

namespace korvo::probe {

using namespace std::chrono_literals;

// Work that reaches the main loop from other threads (answers, events) passes here, so
// that nothing is posted to an application that is being taken down.
struct Session::Gate {
  std::mutex mutex;
  shell::headless::HeadlessApp* app = nullptr;

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex);
    if (app) {
      app->run_on_main(std::move(job));
    }
  }
  void shut() {
    std::lock_guard lock(mutex);
    app = nullptr;
  }
};

OptionRead read_session_option(std::span<const std::string_view> args, std::size_t& i, SessionOptions& options) {
  auto a = args[i];
  if (a != "--label" && a != "--page-url" && a != "--cookies" && a != "--wait-event" && a != "--wait-ms") {
    return OptionRead::not_an_option;
  }
  if (i + 1 >= args.size()) {
    return OptionRead::malformed;
  }
  auto v = args[++i];
  if (a == "--label") {
    options.label = v;
  } else if (a == "--page-url") {
    options.page_url = v;
  } else if (a == "--cookies") {
    options.cookies_file = v;
  } else if (a == "--wait-event") {
    options.wait_events.emplace(v);
  } else {
    unsigned ms = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
      return OptionRead::malformed;
    }
    options.wait_after = std::chrono::milliseconds(ms);
  }
  return OptionRead::read;
}

std::string reply_json(const shell::Reply& reply) {
  if (reply.kind == shell::Reply::Kind::bytes) {
    std::string json = "{\"bytes\":";
    ipc::append_json_string(json, shell::base64(reply.bytes));
    return json + "}";
  }
  return reply.json;
}

std::string reply_line(const shell::Reply& reply) {
  if (reply.kind == shell::Reply::Kind::error) {
    return "error " + one_line(reply.error);
  }
  return "ok " + reply_json(reply);
}

Session::Session(SessionOptions options, Output& out)
    : options_(std::move(options)), out_(out), gate_(std::make_shared<Gate>()) {}

Session::~Session() {
  gate_->shut();
  window_.reset();
  app_.reset();
}

std::expected<std::unique_ptr<Session>, std::string> Session::open(const SessionOptions& options,
                                                                   const main::BuildSettings& settings,
                                                                   std::unique_ptr<context::AssetProvider> page,
                                                                   Output& out) {
  auto page_url = url::Url::parse(options.page_url);
  if (!page_url) {
    return std::unexpected("--page-url: " + page_url.error().message());
  }
  std::vector<shell::Cookie> cookies;
  if (!options.cookies_file.empty()) {
    auto read = read_cookie_file(options.cookies_file);
    if (!read) {
      return std::unexpected(read.error());
    }
    cookies = *std::move(read);
  }

  // Start-up's own lines (the start line) are not part of the probe's output.
  std::fflush(stderr);
  int saved_err = dup(2);
  if (std::FILE* null = std::fopen("/dev/null", "w")) {
    dup2(fileno(null), 2);
    std::fclose(null);
  }
  auto prepared = main::prepare(settings, std::move(page));
  std::fflush(stderr);
  dup2(saved_err, 2);
  close(saved_err);
  if (!prepared) {
    return std::unexpected("start-up failed: " + prepared.error().debug);
  }

  std::unique_ptr<Session> s(new Session(options, out));
  s->origin_ = origin_of(*page_url);
  shell::headless::Options headless;
  // The resource folder of the program built with the same settings; when it cannot be
  // found, commands get the same error the program's would.
  if (!settings.resource_dir.empty()) {
    headless.resource_dir = std::string(settings.resource_dir);
  } else if (auto beside = shell::resources_beside_executable()) {
    headless.resource_dir = *beside;
  }
  headless.on_event = [session = s.get(), gate = s->gate_](std::string_view event, std::string_view payload) {
    gate->post([session, event = std::string(event), payload = std::string(payload)] {
      session->print_event(event, payload);
    });
  };
  s->app_ = std::make_unique<shell::headless::HeadlessApp>(std::move(prepared->builder), std::move(prepared->context),
                                                           std::move(headless));
  s->gate_->app = s->app_.get();
  s->window_ = s->app_->add_window(options.label, page_url->href());
  s->window_->cookies = std::move(cookies);
  return s;
}

std::size_t Session::start(std::string command, shell::InvokeBody body) {
  answers_.emplace_back();
  std::size_t n = answers_.size();
  shell::Invoke invoke;
  invoke.command = std::move(command);
  invoke.body = std::move(body);
  invoke.app = app_.get();
  invoke.webview = window_;
  invoke.webview_label = options_.label;
  invoke.origin = origin_;
  invoke.responder = shell::Responder([this, gate = gate_, n](shell::Reply reply) {
    gate->post([this, n, reply = std::move(reply)] {
      answers_[n - 1] = reply;
      if (print_answers_) {
        print_channel_messages();
        out_.line("answer " + std::to_string(n) + " " + reply_line(reply));
      }
    });
  });
  // The page's calls reach the dispatcher from the main loop.
  auto pending = std::make_shared<shell::Invoke>(std::move(invoke));
  app_->run_on_main([app = app_.get(), pending] { app->dispatch(std::move(*pending)); });
  return n;
}

std::size_t Session::first_unanswered() const {
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    if (!answers_[i]) {
      return i + 1;
    }
  }
  return 0;
}

bool Session::await_all(std::chrono::steady_clock::time_point deadline) {
  return pump_until([this] { return first_unanswered() == 0; }, deadline);
}

void Session::wait(std::chrono::milliseconds time) {
  pump_until([] { return false; }, std::chrono::steady_clock::now() + time);
}

void Session::wait_for_events(std::size_t count) {
  pump_until([this, count] { return event_count_ >= count; }, std::chrono::steady_clock::now() + 30s);
}

void Session::wait_for_channel_messages(std::size_t count) {
  pump_until([this, count] { return channel_message_count_ >= count; }, std::chrono::steady_clock::now() + 30s);
}

void Session::wait_for_file(const std::filesystem::path& path) {
  // Nothing in the program says when a fake has made the file: the loop runs in short
  // turns and looks for it between them.
  auto exists = [&path] {
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!exists() && std::chrono::steady_clock::now() < deadline) {
    pump_until(exists, std::min(deadline, std::chrono::steady_clock::now() + 10ms));
  }
}

void Session::wait_for_streams(std::size_t count) {
  // Each stream task holds the chat state until it has ended; so does the state object.
  const auto& shared = app_->state<chat::ChatState>().shared();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  pump_until([&shared, count] { return static_cast<std::size_t>(shared.use_count()) == count + 1; }, deadline);
  pump_until([] { return true; }, deadline);
}

void Session::linger() {
  if (!options_.wait_events.empty()) {
    pump_until(
        [this] {
          for (const auto& name : options_.wait_events) {
            if (!seen_events_.contains(name)) {
              return false;
            }
          }
          return true;
        },
        std::chrono::steady_clock::now() + 30s);
  }
  if (options_.wait_after.count() > 0) {
    wait(options_.wait_after);
  }
}

std::expected<void, std::string> Session::finish() {
  print_channel_messages();
  out_.close();
  if (!options_.cookies_file.empty()) {
    return write_cookie_file(options_.cookies_file, window_->cookies);
  }
  return {};
}

bool Session::pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  // The loop asks `done` each time it has run out of work, which is when the scripts
  // that work ran on the window are there to be read.
  return app_->pump_until(
      [&] {
        print_channel_messages();
        return done();
      },
      deadline);
}

void Session::print_event(std::string_view name, std::string_view payload) {
  print_channel_messages();
  out_.line("event " + std::string(name) + " " + std::string(payload));
  seen_events_.emplace(name);
  ++event_count_;
}

// Called before each other line and whenever the loop runs out of work, so that channel
// lines keep their place among the others.
//
// The window shell delivers a channel message to the page as a call of its internal
// channel function with the channel's id, the message's number and the message's JSON;
// the page hands messages to the channel's handler in number order, and so does this.
void Session::print_channel_messages() {
  constexpr std::string_view call = "window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.channel(";
  const auto& scripts = window_->scripts();
  for (; scripts_seen_ < scripts.size(); ++scripts_seen_) {
    std::string_view s = scripts[scripts_seen_];
    if (!s.starts_with(call) || !s.ends_with(')')) {
      continue;
    }
    s = s.substr(call.size(), s.size() - call.size() - 1);
    std::uint32_t id = 0;
    std::uint64_t seq = 0;
    auto [after_id, ec1] = std::from_chars(s.data(), s.data() + s.size(), id);
    if (ec1 != std::errc() || after_id == s.data() + s.size() || *after_id != ',') {
      continue;
    }
    auto [after_seq, ec2] = std::from_chars(after_id + 1, s.data() + s.size(), seq);
    if (ec2 != std::errc() || after_seq == s.data() + s.size() || *after_seq != ',') {
      continue;
    }
    auto& order = channels_[id];
    order.held[seq] = std::string(after_seq + 1, s.data() + s.size());
    for (auto it = order.held.find(order.next); it != order.held.end(); it = order.held.find(order.next)) {
      out_.line("channel " + std::to_string(id) + " " + it->second);
      order.held.erase(it);
      ++order.next;
      ++channel_message_count_;
    }
  }
}

}  // namespace korvo::probe
