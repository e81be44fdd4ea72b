/*
 * Parses and writes Set-Cookie text, reads cookie dates, and keeps a cookie jar that lives for one
 * request and turns cookie records into a Cookie header. parse_set_cookie yields a CookieRecord.
 * CookieJar::store settles that record's domain and path against the answering URL, then replaces
 * or removes any stored cookie with the same name, domain and path. cookie_string picks the
 * cookies for a URL and orders them. cookie_header sends each webview record through
 * write_set_cookie and store, so those records meet the same rules as a server's answer.
 * cookie_write settles one answer's cookie the same way without a jar and decides between setting
 * it and deleting it.
 */
#include "desktop_http/wire/cookies.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

namespace korvo::desktop_http {
namespace {

// Only space and horizontal tab are trimmed; other control bytes stay in names and values.
bool is_wsp(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_wsp(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

using base::ascii_iequals;
using base::ascii_lowercase;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Clamps to the int64 bounds instead of wrapping: now plus a Max-Age of INT64_MAX gives INT64_MAX,
// not a negative time.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return a + b;
}

constexpr std::array<std::string_view, 12> month_names{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// Tab and the printable punctuation ranges are delimiters; digits, letters and ':' (0x3A) are not,
// so "08:49:37" stays one token.
bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// 1*max DIGIT at the start of `s`, followed by the end or a non-digit; its value.
std::optional<unsigned> leading_digits(std::string_view s, std::size_t min, std::size_t max, std::size_t& used) {
  // On failure `used` is left untouched. At most four digits are ever asked for, so the value
  // fits. Example: "1994abc" with 2..4 gives 1994 and used 4; "12345" with max 4 gives none, since
  // all five digits are counted first.
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) {
    ++n;
  }
  if (n < min || n > max) {
    return std::nullopt;
  }
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  used = n;
  return v;
}

// Fields are not range-checked here; parse_cookie_date does that. Anything after the third field
// is ignored, so "08:49:37xyz" gives {8, 49, 37}.
std::optional<std::array<unsigned, 3>> date_time(std::string_view token) {
  std::array<unsigned, 3> hms{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t used = 0;
    auto v = leading_digits(token.substr(at), 1, 2, used);
    if (!v) {
      return std::nullopt;
    }
    hms[i] = *v;
    at += used;
    if (i < 2) {
      if (at >= token.size() || token[at] != ':') {
        return std::nullopt;
      }
      ++at;
    }
  }
  return hms;
}

// A bracketed host, or a non-empty one of only digits and dots, counts as an IP address.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) {
    return true;
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// The suffix must start on a label boundary: "a.example.com" matches "example.com" because the
// byte before it is '.'; "badexample.com" does not. An IP host matches only by equality.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) {
    return true;
  }
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !is_ip_address(host);
}

// "/docs" matches "/docs/x" but not "/docsx"; "/docs/" matches "/docs/x". When the paths differ
// and the prefix holds, the request path is longer, so the index below is in range.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) {
    return true;
  }
  if (!request_path.starts_with(cookie_path)) {
    return false;
  }
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool secure_scheme(const url::Url& u) { return u.scheme() == "https" || u.scheme() == "wss"; }

}  // namespace

// Clamped so a clock set before 1970 gives 0.
std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, s.count());
}

// Each token fills the first still-empty slot it fits, tried in the order time, day, month, year.
// Tokens that fit none are skipped. Example: "Sun, 06 Nov 1994 08:49:37 GMT": "Sun" fits nothing,
// "06" gives the day, "Nov" the month, "1994" the year (too long for a day), "08:49:37" the time,
// and "GMT" nothing.
std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  std::optional<std::array<unsigned, 3>> time;
  std::optional<unsigned> day;
  std::optional<unsigned> month;
  std::optional<unsigned> year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
    auto token = text.substr(start, i - start);
    // An empty token occurs only when delimiters run to the end of the text; the loop then ends.
    if (token.empty()) {
      continue;
    }
    std::size_t used = 0;
    if (!time) {
      if (auto t = date_time(token)) {
        time = t;
        continue;
      }
    }
    if (!day) {
      if (auto d = leading_digits(token, 1, 2, used)) {
        day = d;
        continue;
      }
    }
    // Only the first three letters are compared, without regard to case, so "November" and "NOV"
    // both give 11.
    if (!month && token.size() >= 3) {
      auto prefix = ascii_lowercase(token.substr(0, 3));
      auto it = std::find(month_names.begin(), month_names.end(), prefix);
      if (it != month_names.end()) {
        month = static_cast<unsigned>(it - month_names.begin()) + 1;
        continue;
      }
    }
    if (!year) {
      if (auto y = leading_digits(token, 2, 4, used)) {
        year = y;
        continue;
      }
    }
  }
  if (!time || !day || !month || !year) {
    return std::nullopt;
  }
  unsigned y = *year;
  // Two-digit years: 70..99 become 19xx and 0..69 become 20xx, so "94" gives 1994 and "05" gives
  // 2005. A three-digit year such as 100 stays as it is and is refused below.
  if (y >= 70 && y <= 99) {
    y += 1900;
  } else if (y <= 69) {
    y += 2000;
  }
  auto [h, m, s] = *time;
  namespace chrono = std::chrono;
  chrono::year_month_day date{chrono::year(static_cast<int>(y)), chrono::month(*month), chrono::day(*day)};
  // ok() refuses day 0, day 31 of a 30-day month, and Feb 29 in a common year.
  if (y < 1601 || !date.ok() || h > 23 || m > 59 || s > 59) {
    return std::nullopt;
  }
  // Days before 1970 are negative, so the result can be negative. Example: 1994-11-06 is day 9075;
  // 9075*86400 + 8*3600 + 49*60 + 37 = 784111777.
  std::int64_t days = chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + std::int64_t{h} * 3600 + std::int64_t{m} * 60 + std::int64_t{s};
}

std::string format_http_date(std::int64_t unix_time) {
  namespace chrono = std::chrono;
  static constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  chrono::sys_seconds when{chrono::seconds(unix_time)};
  // floor, not truncation, so for negative times the remainder is still a time of day in 0..86399
  // seconds.
  auto day = chrono::floor<chrono::days>(when);
  chrono::year_month_day date{day};
  chrono::hh_mm_ss time{when - day};
  char text[64];
  // c_encoding gives 0 for Sunday, the table's first entry.
  std::string_view weekday = weekdays[chrono::weekday(day).c_encoding()];
  std::string_view month = months[static_cast<unsigned>(date.month()) - 1];
  std::snprintf(text, sizeof text, "%.*s, %02u %.*s %04d %02d:%02d:%02d GMT", static_cast<int>(weekday.size()),
                weekday.data(), static_cast<unsigned>(date.day()), static_cast<int>(month.size()), month.data(),
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

// Only the text before the first ';' is the name=value pair. Attributes are split on ';', with the
// name before the first '='. Unknown names are ignored. Example: "id=7; Max-Age=60; max-age=x"
// keeps max_age 60, because "x" does not read as a number.
std::optional<CookieRecord> parse_set_cookie(std::string_view text) {
  auto semi = text.find(';');
  auto pair = text.substr(0, semi);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  CookieRecord c;
  c.name = trim_wsp(pair.substr(0, eq));
  c.value = trim_wsp(pair.substr(eq + 1));
  if (c.name.empty()) {
    return std::nullopt;
  }
  bool more = semi != std::string_view::npos;
  auto rest = more ? text.substr(semi + 1) : std::string_view();
  while (more) {
    auto next = rest.find(';');
    auto av = rest.substr(0, next);
    more = next != std::string_view::npos;
    rest = more ? rest.substr(next + 1) : std::string_view();
    auto av_eq = av.find('=');
    auto name = trim_wsp(av.substr(0, av_eq));
    auto value = av_eq == std::string_view::npos ? std::string_view() : trim_wsp(av.substr(av_eq + 1));
    if (ascii_iequals(name, "expires")) {
      if (auto when = parse_cookie_date(value)) {
        c.expires = when;
      }
    } else if (ascii_iequals(name, "max-age")) {
      // An optional '-' then at least one digit, so "-0" gives 0, which expires the cookie. Once
      // another digit could overflow, the value sticks at INT64_MAX.
      if (!value.empty() && (is_digit(value.front()) || value.front() == '-')) {
        auto digits = value.front() == '-' ? value.substr(1) : value;
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
          std::int64_t v = 0;
          for (char d : digits) {
            v = v > (std::numeric_limits<std::int64_t>::max() - 9) / 10 ? std::numeric_limits<std::int64_t>::max()
                                                                        : v * 10 + (d - '0');
          }
          c.max_age = value.front() == '-' ? -v : v;
        }
      }
    } else if (ascii_iequals(name, "domain")) {
      if (!value.empty()) {
        c.domain = std::string(value);
      }
    } else if (ascii_iequals(name, "path")) {
      // An empty Path is kept as ""; the jar and cookie_write replace any path not starting with
      // '/' by the URL's default.
      c.path = std::string(value);
    } else if (ascii_iequals(name, "secure")) {
      c.secure = true;
    } else if (ascii_iequals(name, "httponly")) {
      c.http_only = true;
    } else if (ascii_iequals(name, "samesite")) {
      // Any other SameSite value leaves the earlier one in place.
      if (ascii_iequals(value, "strict")) {
        c.same_site = "Strict";
      } else if (ascii_iequals(value, "lax")) {
        c.same_site = "Lax";
      } else if (ascii_iequals(value, "none")) {
        c.same_site = "None";
      }
    } else if (ascii_iequals(name, "partitioned")) {
      c.partitioned = true;
    }
  }
  return c;
}

// Attributes are written in a form that parse_set_cookie reads back; name and value go out as they
// are.
std::string write_set_cookie(const CookieRecord& c) {
  std::string out = c.name + "=" + c.value;
  if (c.http_only) {
    out += "; HttpOnly";
  }
  if (c.same_site) {
    out += "; SameSite=" + *c.same_site;
  }
  if (c.partitioned) {
    out += "; Partitioned";
  }
  if (c.secure) {
    out += "; Secure";
  }
  if (c.path) {
    out += "; Path=" + *c.path;
  }
  if (c.domain) {
    std::string_view d = *c.domain;
    if (d.starts_with('.')) {
      d.remove_prefix(1);
    }
    out += "; Domain=";
    out += d;
  }
  if (c.max_age) {
    out += "; Max-Age=" + std::to_string(*c.max_age);
  }
  if (c.expires) {
    out += "; Expires=" + format_http_date(*c.expires);
  }
  return out;
}

// Max-Age wins over Expires: a Max-Age of 60 with a past Expires is not expired, and a positive
// Max-Age is never expired whatever `now` is.
bool cookie_expired(const CookieRecord& c, std::int64_t now) {
  if (c.max_age) {
    return *c.max_age <= 0;
  }
  if (c.expires) {
    return *c.expires <= now;
  }
  return false;
}

// std::optional orders nullopt before any value, so session cookies sort first.
std::optional<std::int64_t> expiry_key(const CookieRecord& c, std::int64_t now) {
  if (c.max_age) {
    return saturating_add(now, *c.max_age);
  }
  return c.expires;
}

// "/a/b/c" gives "/a/b", "/a" gives "/", and "" or "x" gives "/".
std::string default_cookie_path(std::string_view path) {
  if (!path.starts_with('/')) {
    return "/";
  }
  auto last = path.rfind('/');
  if (last == 0) {
    return "/";
  }
  return std::string(path.substr(0, last));
}

// An absent Domain, or one that is only ".", makes a host-only cookie for the URL's host.
// Otherwise the lower-cased domain must contain the host, or nothing is stored. A Path is kept
// only when it starts with '/'.
void CookieJar::store(std::string_view set_cookie, const url::Url& url, std::int64_t now) {
  auto c = parse_set_cookie(set_cookie);
  if (!c) {
    return;
  }
  Stored s;
  s.name = c->name;
  s.value = c->value;
  s.secure = c->secure;
  std::string host(url.hostname());
  std::string domain;
  if (c->domain) {
    std::string_view d = *c->domain;
    if (d.starts_with('.')) {
      d.remove_prefix(1);
    }
    domain = ascii_lowercase(d);
  }
  if (domain.empty()) {
    s.host_only = true;
    s.domain = host;
  } else {
    if (!domain_matches(host, domain)) {
      return;
    }
    s.domain = domain;
  }
  if (c->path && c->path->starts_with('/')) {
    s.path = *c->path;
  } else {
    s.path = default_cookie_path(url.pathname());
  }
  bool expired = cookie_expired(*c, now);
  // host_only is not part of the key, so a host-only cookie and a Domain cookie for the same host
  // replace each other.
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Stored& o) {
    return o.name == s.name && o.domain == s.domain && o.path == s.path;
  });
  if (same != cookies_.end()) {
    if (expired) {
      cookies_.erase(same);
      return;
    }
    // Keeping the replaced cookie's creation number keeps its place in the Cookie header.
    s.created = same->created;
    *same = std::move(s);
    return;
  }
  if (expired) {
    return;
  }
  // The counter rises with each new cookie, so creation numbers are unique and settle ties in
  // cookie_string.
  s.created = ++clock_;
  cookies_.push_back(std::move(s));
}

// Host-only cookies need the exact host; the others need a domain match. Secure ones go only over
// https or wss. Longer paths come first, so a "/a/b" cookie precedes a "/" cookie; equal lengths
// follow creation order.
std::string CookieJar::cookie_string(const url::Url& url) const {
  std::string_view host = url.hostname();
  std::string_view path = url.pathname();
  std::vector<const Stored*> matching;
  for (const auto& c : cookies_) {
    bool host_ok = c.host_only ? host == c.domain : domain_matches(host, c.domain);
    if (host_ok && path_matches(path, c.path) && (!c.secure || secure_scheme(url))) {
      matching.push_back(&c);
    }
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Stored* a, const Stored* b) {
    if (a->path.size() != b->path.size()) {
      return a->path.size() > b->path.size();
    }
    return a->created < b->created;
  });
  std::string out;
  for (const auto* c : matching) {
    if (!out.empty()) {
      out += "; ";
    }
    // Values are joined without quoting or escaping.
    out += c->name + "=" + c->value;
  }
  return out;
}

std::optional<std::string> cookie_header(std::vector<CookieRecord> webview_cookies, const url::Url& url,
                                         std::int64_t now) {
  // Dropping expired records first matters: stored after a live record with the same key, an
  // expired one would erase it in store.
  std::erase_if(webview_cookies, [now](const CookieRecord& c) { return cookie_expired(c, now); });
  // A cookie without expiry first, so that of two with the same name, domain and path
  // the one that lives longest is stored last and wins.
  std::stable_sort(webview_cookies.begin(), webview_cookies.end(), [now](const CookieRecord& a, const CookieRecord& b) {
    return expiry_key(a, now) < expiry_key(b, now);
  });
  CookieJar jar;
  for (const auto& c : webview_cookies) {
    // Each record goes through the same domain and path rules as a server's Set-Cookie; a record
    // whose domain does not contain the URL's host is dropped there.
    jar.store(write_set_cookie(c), url, now);
  }
  auto text = jar.cookie_string(url);
  // Same byte rule as is_sendable_value: a control byte other than tab, or DEL, means no header at
  // all rather than a partial one.
  bool sendable = std::none_of(text.begin(), text.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (text.empty() || !sendable) {
    return std::nullopt;
  }
  return text;
}

// Unlike the jar, a matching Domain is returned as written (leading dot and case kept), and an
// absent one becomes the URL's host.
std::optional<CookieWrite> cookie_write(std::string_view set_cookie, const url::Url& url, std::int64_t now) {
  if (!base::visible_ascii(set_cookie)) {
    return std::nullopt;
  }
  auto c = parse_set_cookie(set_cookie);
  if (!c) {
    return std::nullopt;
  }
  std::string host(url.hostname());
  if (!c->domain) {
    c->domain = host;
  } else {
    std::string_view d = *c->domain;
    if (d.starts_with('.')) {
      d.remove_prefix(1);
    }
    // The jar's own rule: an IP address host matches only itself.
    if (!domain_matches(host, ascii_lowercase(d))) {
      return std::nullopt;
    }
  }
  if (!c->path || !c->path->starts_with('/')) {
    c->path = default_cookie_path(url.pathname());
  }
  // An expired cookie is still returned, flagged for removal, so the caller knows which cookie to
  // delete.
  bool remove = cookie_expired(*c, now);
  return CookieWrite{*std::move(c), remove};
}

}  // namespace korvo::desktop_http
