/*
 * Converts between the webview store's cookies and the engine's CookieRecord form, crossing to the
 * main thread each way. list_cookies fetches every store cookie. hop_cookie_header turns that
 * listing into one hop's Cookie header at the current Unix time. write_back_cookies parses an
 * answer's Set-Cookie fields into set or delete changes and applies them all in one main-thread
 * callback. It resumes only after the store has answered the last of them.
 */
#include "desktop_http/session_cookies.hpp"

#include "desktop_http/wire/cookies.hpp"

#include <limits>

namespace korvo::desktop_http {
namespace {

// An empty domain, path or same_site in the store becomes an unset optional in the record rather
// than an empty string.
CookieRecord record_of(const shell::Cookie& c) {
  CookieRecord r;
  r.name = c.name;
  r.value = c.value;
  if (!c.domain.empty()) {
    r.domain = c.domain;
  }
  if (!c.path.empty()) {
    r.path = c.path;
  }
  r.expires = c.expires;
  r.secure = c.secure;
  r.http_only = c.http_only;
  if (!c.same_site.empty()) {
    r.same_site = c.same_site;
  }
  return r;
}

// Going the other way, an absent domain becomes empty, an absent path becomes "/", and an absent
// same_site becomes empty.
shell::Cookie store_cookie_of(const CookieRecord& r, std::int64_t now) {
  shell::Cookie c;
  c.name = r.name;
  c.value = r.value;
  c.domain = r.domain.value_or("");
  c.path = r.path.value_or("/");
  // The store keeps an end time only: Max-Age counts from now and wins over Expires.
  if (r.max_age) {
    auto max = std::numeric_limits<std::int64_t>::max();
    // Clamped so that now plus max_age cannot pass the limit. Example: with now 1000 and max_age
    // INT64_MAX - 10, the check sees max_age above INT64_MAX - 1000, so expires becomes INT64_MAX.
    c.expires = *r.max_age > max - now ? max : now + *r.max_age;
  } else {
    c.expires = r.expires;
  }
  c.secure = r.secure;
  c.http_only = r.http_only;
  c.same_site = r.same_site.value_or("");
  return c;
}

// One store action; `remove` chooses delete_cookie over set_cookie for `cookie`.
struct StoreChange {
  shell::Cookie cookie;
  bool remove = false;
};

}  // namespace

runtime::Task<ListedCookies> list_cookies(Webview webview) {
  auto window = webview.window;
  auto listing =
      webview.app->on_main_callback<ListedCookies>([window](auto done) { window->all_cookies(std::move(done)); });
  co_return co_await std::move(listing);
}

std::expected<std::optional<std::string>, std::string> hop_cookie_header(const ListedCookies& cookies,
                                                                         const url::Url& hop) {
  if (!cookies) {
    return std::unexpected(std::string("cannot read session cookies"));
  }
  std::vector<CookieRecord> records;
  records.reserve(cookies->size());
  for (const auto& c : *cookies) {
    records.push_back(record_of(c));
  }
  return cookie_header(std::move(records), hop, unix_now());
}

runtime::Task<std::expected<void, std::string>> write_back_cookies(Webview webview, HeaderList fields, url::Url hop) {
  // One timestamp for every field, so each Max-Age counts from the same moment.
  const std::int64_t now = unix_now();
  auto changes = std::make_shared<std::vector<StoreChange>>();
  for (const auto& [name, value] : fields) {
    if (name != "set-cookie") {
      continue;
    }
    // Fields that cookie_write rejects are skipped without error; the rest keep their header
    // order.
    if (auto write = cookie_write(value, hop, now)) {
      changes->push_back(StoreChange{store_cookie_of(write->cookie, now), write->remove});
    }
  }
  // With nothing to change, no trip to the main thread is made.
  if (changes->empty()) {
    co_return std::expected<void, std::string>();
  }
  auto window = webview.window;
  auto applying = webview.app->on_main_callback<void>([window, changes](const auto& done) {
    // The store answers each change on its own; the task goes on after the last.
    auto left = std::make_shared<std::size_t>(changes->size());
    // Each change's own result is discarded, so one failed set or delete does not fail the task;
    // only the callback's result is checked below.
    std::function<void(shell::Result<>)> one_done = [left, done](const shell::Result<>&) {
      if (--*left == 0) {
        done();
      }
    };
    for (const auto& change : *changes) {
      if (change.remove) {
        window->delete_cookie(change.cookie, one_done);
      } else {
        window->set_cookie(change.cookie, one_done);
      }
    }
  });
  shell::Result<> applied = co_await std::move(applying);
  if (!applied) {
    co_return std::unexpected(std::string("cannot update session cookies"));
  }
  co_return std::expected<void, std::string>();
}

}  // namespace korvo::desktop_http
