// Session cookies of the API transport, in code of our own so that it can be fuzzed:
// the Set-Cookie parser and writer, the expiry test and order, the one-hop cookie store
// that forms a request's Cookie header, and what an answer's Set-Cookie asks of the
// webview's store. No Asio and no GTK here.
#pragma once

#include "url/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::desktop_http {

// One cookie as a Set-Cookie header describes it; also the form in which the webview's
// cookies are read.
struct CookieRecord {
  std::string name;
  std::string value;
  std::optional<std::string> domain;    // as written, a leading dot included
  std::optional<std::string> path;      // as written
  std::optional<std::int64_t> expires;  // Unix time in whole seconds; none: a session cookie
  std::optional<std::int64_t> max_age;  // seconds; zero or negative expires it at once
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;  // "Strict", "Lax" or "None"
  bool partitioned = false;
};

// The wall clock in whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_now();

// Parses one Set-Cookie header value (RFC 6265 section 5.2): the name=value pair and the
// attributes as written, nothing percent-decoded; a later attribute of the same name
// wins, and one that cannot be read is ignored. None when there is no name=value pair
// or the name is empty.
std::optional<CookieRecord> parse_set_cookie(std::string_view text);

// The cookie in Set-Cookie form: name=value, then "; HttpOnly", "; SameSite=",
// "; Partitioned", "; Secure", "; Path=", "; Domain=" (no leading dot), "; Max-Age=",
// "; Expires=", each when the cookie has it.
std::string write_set_cookie(const CookieRecord& cookie);

// A cookie date by the algorithm of RFC 6265 section 5.1.1, as Unix time; none when the
// text is no date.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::int64_t unix_time);

// Max-Age zero or negative; else an Expires at or before `now`; a session cookie never.
bool cookie_expired(const CookieRecord& cookie, std::int64_t now);

// What orders cookies of the same name, domain and path: Max-Age from now (saturating),
// else Expires; none for a session cookie, which orders before every other.
std::optional<std::int64_t> expiry_key(const CookieRecord& cookie, std::int64_t now);

// An RFC 6265 cookie store for one request only (storage model of section 5.3,
// retrieval of section 5.4); public suffixes are not known to it.
class CookieJar {
public:
  // Stores the cookie of a Set-Cookie text as if `url` had answered with it.
  void store(std::string_view set_cookie, const url::Url& url, std::int64_t now);
  // The name=value pairs of the cookies for `url`, longer paths first, joined by "; ".
  std::string cookie_string(const url::Url& url) const;

private:
  struct Stored {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    bool host_only = false;
    bool secure = false;
    std::uint64_t created = 0;
  };
  std::vector<Stored> cookies_;
  std::uint64_t clock_ = 0;
};

// The Cookie header of one hop to `url` from the webview's cookies: expired ones dropped,
// the rest ordered by expiry key (stable) and stored one after the other in an empty
// jar, which answers for the URL. None when there is nothing to send or the text holds a
// control byte.
std::optional<std::string> cookie_header(std::vector<CookieRecord> webview_cookies, const url::Url& url,
                                         std::int64_t now);

// What one Set-Cookie value of an answer to `url` asks of the webview's store: the
// cookie with its domain and path settled, to set or to delete. None when the value is
// not visible ASCII, does not parse, or names a domain the URL's host is not inside.
struct CookieWrite {
  CookieRecord cookie;
  bool remove = false;
};
std::optional<CookieWrite> cookie_write(std::string_view set_cookie, const url::Url& url, std::int64_t now);

// The RFC 6265 default path of a URL: its path up to the last "/", or "/".
std::string default_cookie_path(std::string_view url_path);

}  // namespace korvo::desktop_http
