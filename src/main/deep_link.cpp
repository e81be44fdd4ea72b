#include "main/deep_link.hpp"

#include "app_shell/app_shell.hpp"
#include "base/diagnostic.hpp"
#include "base/text.hpp"
#include "handoff/handoff.hpp"
#include "shell/plugins.hpp"
#include "url/url.hpp"

#include "korvo/ipc/codecs.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

namespace korvo::main {
namespace {

constexpr std::string_view log_prefix = "deep-link: ";

void say(std::string_view line) { base::diagnostic(std::string(log_prefix) + std::string(line)); }

// One name or value of application/x-www-form-urlencoded content, decoded.
std::string form_decode(std::string_view text) {
  // "+" is a space; a "%2B" decodes to a "+" after that and stays one.
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  return base::lossy_utf8(url::percent_decode(spaced));
}

void form_encode(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
}

std::string form_serialize(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) {
      out += '&';
    }
    form_encode(out, name);
    out += '=';
    form_encode(out, value);
  }
  return out;
}

struct Callback {
  std::optional<std::string> code, state, error, error_description;
};

Callback read_query(std::string_view query) {
  Callback cb;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) {
      continue;
    }
    auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (name == "code") {
      cb.code = std::move(value);
    } else if (name == "state") {
      cb.state = std::move(value);
    } else if (name == "error") {
      cb.error = std::move(value);
    } else if (name == "error_description") {
      cb.error_description = std::move(value);
    }
  }
  return cb;
}

// A copy of `base` whose path is `path`, its fragment kept and its query left to the caller.
url::Url with_path(const url::Url& base, std::string_view path) {
  auto joined = base.join(path);
  if (!joined) {
    return base;
  }
  joined->set_fragment(base.fragment());
  return *std::move(joined);
}

void navigate(shell::Window& window, const url::Url& target) {
  if (auto r = window.navigate(target); !r) {
    say("navigate failed: " + r.error().message);
  }
}

// Sends the main window to `target`. Main thread.
void navigate_main(shell::App& app, const url::Url& target) {
  auto window = app_shell::main_window(app);
  if (!window) {
    say("main window not found");
    return;
  }
  navigate(*window, target);
}

// A link's turn: once the links before it are done, the sign-in stamp when it has one,
// then the navigation. The stamp is file work that may wait for another process of the
// user (its lock on the record, or a lease on the file), so it runs on the blocking pool
// while the main thread goes on; the exchange page loads once the stamp is there.
runtime::Task<void> take_turn(shell::App& app, runtime::Signal before, runtime::Signal done, url::Url target,
                              bool stamp) {
  auto waiting = before.wait();
  co_await std::move(waiting);
  if (stamp) {
    auto marking = handoff::auth_sync_mark_sign_in(app);
    auto marked = co_await std::move(marking);
    if (!marked) {
      say("marking the fresh sign-in failed: " + marked.error());
    }
  }
  auto navigating = app.on_main([&app, target = std::move(target), done] {
    navigate_main(app, target);
    done.fire();
  });
  co_await std::move(navigating);
}

// Navigates for a link in the order the links came, with the sign-in stamp first when
// `stamp`: at once when no earlier link is still waiting for its stamp. Main thread.
void navigate_in_turn(shell::App& app, url::Url target, bool stamp) {
  auto& turns = app.state<DeepLinkTurns>();
  if (!stamp && turns.last.fired()) {
    navigate_main(app, target);
    return;
  }
  runtime::Signal done;
  auto before = std::exchange(turns.last, done);
  app.runtime().spawn(take_turn(app, std::move(before), std::move(done), std::move(target), stamp));
}

bool inside_windowsapps(const std::filesystem::path& exe) {
  return std::ranges::any_of(
      exe, [](const std::filesystem::path& part) { return base::ascii_iequals(part.native(), "windowsapps"); });
}

}  // namespace

void handle_deep_link(shell::App& app, std::string_view text) {
  // A link can carry a sign-in code and state: diagnostics print it without its query.
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    say("invalid URL: " + app_shell::redacted_url(text));
    return;
  }
  const auto& url = *parsed;
  if (url.scheme() != "korvo" || !url.has_host() || url.hostname() != "auth" || url.pathname() != "/callback") {
    say("ignoring unrecognized URL: " + app_shell::redacted_url(url));
    return;
  }
  auto cb = read_query(url.query().value_or(""));

  auto window = app_shell::main_window(app);
  if (!window) {
    say("main window not found");
    return;
  }
  app_shell::show_main_window(app);

  const auto& config = app.state<app_shell::AppConfig>();
  if (cb.error) {
    url::Url target = config.bundle_url ? app_shell::join_or_base(*config.bundle_url, "/sign-in")
                                        : with_path(config.server_url, "/sign-in");
    std::vector<std::pair<std::string_view, std::string_view>> pairs{{"error", *cb.error}};
    if (cb.error_description) {
      pairs.emplace_back("error_description", *cb.error_description);
    }
    target.set_query(form_serialize(pairs));
    navigate_in_turn(app, std::move(target), false);
    return;
  }
  if (!cb.code || !cb.state) {
    say("missing code or state param");
    return;
  }
  url::Url target = with_path(config.server_url, "/api/auth/desktop-exchange/");
  target.set_query(form_serialize({{"code", *cb.code}, {"state", *cb.state}}));
  navigate_in_turn(app, std::move(target), true);
}

void on_deep_link_event(shell::App& app, std::string_view payload_json) {
  auto list = ipc::decode_text<ipc::codec::List<ipc::codec::Text>>(payload_json);
  if (!list) {
    return;
  }
  std::vector<std::string> urls;
  for (const auto& text : *list) {
    auto url = url::Url::parse(text);
    if (!url) {
      return;
    }
    urls.push_back(url->href());
  }
  for (const auto& url : urls) {
    handle_deep_link(app, url);
  }
}

void on_second_launch(shell::App& app, const std::vector<std::string>& /*argv*/, const std::string& /*cwd*/) {
  app_shell::show_main_window(app);
}

void finish_scheme_registration(shell::App& app) {
  auto& registration = app.state<SchemeRegistration>();
  if (registration.done.valid()) {
    registration.done.get();
  }
}

void setup_deep_links(shell::App& app) {
  auto* links = shell::plugins::deep_links(app);
  if (!links) {
    return;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !inside_windowsapps(exe)) {
    auto register_schemes = [&app, links] {
      if (auto r = links->register_schemes(app); !r) {
        say("register failed: " + r.error().message);
      }
    };
    try {
      app.state<SchemeRegistration>().done = std::async(std::launch::async, register_schemes);
    } catch (const std::system_error&) {
      register_schemes();  // no thread to spare: here, then
    }
  }
  app.listen(std::string(shell::plugins::DeepLinks::new_url_event),
             [&app](std::string_view payload) { on_deep_link_event(app, payload); });
  auto current = links->get_current();
  if (!current) {
    say("get_current failed: " + current.error().message);
    return;
  }
  if (const auto& urls = *current; urls.has_value()) {
    for (const auto& url : urls.value()) {
      handle_deep_link(app, url);
    }
  }
}

}  // namespace korvo::main
