// korvo-probe invoke: one page command through the real start-up, permission check and
// dispatcher, from a headless webview.
#include "probe.hpp"

#include "context/page_assets.hpp"
#include "main/build_settings.hpp"
#include "main/startup.hpp"
#include "shell/base64.hpp"
#include "shell/headless.hpp"

#include "korvo/ipc/json_writer.hpp"
#include "korvo/ipc/value.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace korvo::probe {
namespace {

using namespace std::chrono_literals;

// The Origin header a webview sends for a page at this address.
std::string origin_of(const url::Url& page) {
  if (!page.has_host()) {
    return "null";
  }
  return std::string(page.scheme()) + "://" + std::string(page.host());
}


std::expected<std::vector<shell::Cookie>, std::string> read_cookies(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return std::unexpected("cannot read " + path);
  }
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_array()) {
    return std::unexpected(path + ": expected a JSON array of cookies");
  }
  std::vector<shell::Cookie> cookies;
  for (const auto& c : doc) {
    shell::Cookie cookie;
    cookie.name = c.value("name", "");
    cookie.value = c.value("value", "");
    cookie.domain = c.value("domain", "");
    cookie.path = c.value("path", "/");
    if (c.contains("expires") && c["expires"].is_number()) {
      cookie.expires = c["expires"].get<std::int64_t>();
    }
    cookie.secure = c.value("secure", false);
    cookie.http_only = c.value("httpOnly", false);
    cookie.same_site = c.value("sameSite", "");
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

int run_invoke(Args args) {
  std::vector<std::string_view> positional;
  std::string label = "main";
  std::string page_url = "shell://localhost/index.html";
  std::string cookies_file;
  std::set<std::string, std::less<>> wait_events;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto a = args[i];
    auto next = [&]() -> std::optional<std::string_view> {
      return i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt;
    };
    std::optional<std::string_view> v;
    if (a == "--label" && (v = next())) {
      label = *v;
    } else if (a == "--page-url" && (v = next())) {
      page_url = *v;
    } else if (a == "--cookies" && (v = next())) {
      cookies_file = *v;
    } else if (a == "--wait-event" && (v = next())) {
      wait_events.emplace(*v);
    } else if (a.starts_with("--")) {
      return usage("invoke");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) {
    return usage("invoke");
  }
  auto page = url::Url::parse(page_url);
  if (!page) {
    return error("--page-url: " + page.error().message());
  }
  auto body = ipc::parse(positional.size() == 2 ? positional[1] : std::string_view("{}"));
  if (!body) {
    return error("invalid IPC payload: " + body.error().text());
  }

  // Start-up's own lines (the start line) are not part of the probe's output.
  std::fflush(stderr);
  std::FILE* saved = std::fopen("/dev/null", "w");
  int err_fd = dup(2);
  dup2(fileno(saved), 2);
  auto prepared = main::prepare(main::build_settings(), std::make_unique<context::PageAssets>(korvo_embedded_page));
  dup2(err_fd, 2);
  close(err_fd);
  std::fclose(saved);
  if (!prepared) {
    return error("start-up failed: " + prepared.error().debug);
  }

  std::mutex out_mutex;
  std::set<std::string, std::less<>> seen_events;
  std::function<void()> wake;
  shell::headless::Options options;
  options.on_event = [&](std::string_view event, std::string_view payload) {
    {
      std::lock_guard lock(out_mutex);
      std::printf("event %.*s %.*s\n", static_cast<int>(event.size()), event.data(),
                  static_cast<int>(payload.size()), payload.data());
      std::fflush(stdout);
      seen_events.emplace(event);
    }
    if (wake) {
      wake();
    }
  };
  shell::headless::HeadlessApp app(std::move(prepared->builder), std::move(prepared->context), std::move(options));
  wake = [&app] { app.run_on_main([] {}); };
  auto window = app.add_window(label, page->href());
  if (!cookies_file.empty()) {
    auto cookies = read_cookies(cookies_file);
    if (!cookies) {
      return error(cookies.error());
    }
    window->cookies = *std::move(cookies);
  }

  std::optional<shell::Reply> reply;
  shell::Invoke invoke;
  invoke.command = std::string(positional[0]);
  invoke.body = *std::move(body);
  invoke.app = &app;
  invoke.webview = window;
  invoke.webview_label = label;
  invoke.origin = origin_of(*page);
  invoke.responder = shell::Responder([&](shell::Reply r) {
    {
      std::lock_guard lock(out_mutex);
      reply = std::move(r);
    }
    app.run_on_main([] {});  // wakes the main loop, which is waiting for this answer
  });
  auto pending = std::make_shared<shell::Invoke>(std::move(invoke));
  app.run_on_main([&app, pending] { app.dispatch(std::move(*pending)); });

  auto answered = [&] {
    std::lock_guard lock(out_mutex);
    return reply.has_value();
  };
  app.pump_until(answered, std::chrono::steady_clock::now() + 120s);
  if (!answered()) {
    return error("the command did not answer in 120 s");
  }
  if (!wait_events.empty()) {
    app.pump_until(
        [&] {
          std::lock_guard lock(out_mutex);
          for (const auto& name : wait_events) {
            if (!seen_events.contains(name)) {
              return false;
            }
          }
          return true;
        },
        std::chrono::steady_clock::now() + 30s);
  }
  std::lock_guard lock(out_mutex);
  switch (reply->kind) {
    case shell::Reply::Kind::json:
      return ok(reply->json);
    case shell::Reply::Kind::bytes: {
      std::string json = "{\"bytes\":";
      ipc::append_json_string(json, shell::base64(reply->bytes));
      return ok(json + "}");
    }
    case shell::Reply::Kind::error:
      break;
  }
  return error(reply->error);
}

const Subcommand reg("invoke",
                     "<command> ['<json args>'] [--label L] [--page-url U] [--cookies FILE] [--wait-event NAME]...",
                     run_invoke);

}  // namespace
}  // namespace korvo::probe
