// Session cookies without a webview: the Set-Cookie parser, expiry and order, the
// one-hop store that forms the Cookie header, and what an answer's Set-Cookie asks of the
// webview's store.
#include "desktop_http/wire/cookies.hpp"

#include <gtest/gtest.h>

namespace korvo::desktop_http {
namespace {

// A fixed Unix time in seconds, so that expiry checks do not depend on the clock.
constexpr std::int64_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Dereferences unchecked; every URL passed in here parses.
url::Url parse(std::string_view text) { return *url::Url::parse(text); }

// Builds a host-only record for the API host with root path; expiry fields stay unset, so the
// record is a session cookie.
CookieRecord cookie(std::string name, std::string value, std::string domain = "api.korvo.example",
                    std::string path = "/") {
  CookieRecord c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = std::move(path);
  return c;
}

TEST(SetCookie, ParsesAttributesAsWritten) {
  // Name and value are trimmed of spaces, but the value keeps its percent escape undecoded. Domain
  // keeps its leading dot and case as written, SameSite is normalised to "Lax", attribute names
  // match in any case, Max-Age and Expires are both kept, and Unknown is skipped.
  auto c = parse_set_cookie(
      " sid = a%20b ; Domain=.API.korvo.example; Path=/api; Max-Age=3600; Expires=Wed, 21 Oct 2015 07:28:00 GMT;"
      " secure; HTTPONLY; SameSite=lax; Partitioned; Unknown=1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "a%20b");
  EXPECT_EQ(c->domain, ".API.korvo.example");
  EXPECT_EQ(c->path, "/api");
  EXPECT_EQ(c->max_age, 3600);
  EXPECT_EQ(c->expires, 1445412480);
  EXPECT_TRUE(c->secure && c->http_only && c->partitioned);
  EXPECT_EQ(c->same_site, "Lax");

  // Attributes that cannot be read are ignored; a later one of a name wins.
  c = parse_set_cookie("a=1; Max-Age=abc; Expires=never; Domain=; SameSite=sometimes; Path=/x; Path=/y");
  ASSERT_TRUE(c);
  // An empty Domain counts as absent, just like the attributes whose values cannot be read.
  EXPECT_FALSE(c->max_age || c->expires || c->domain || c->same_site);
  EXPECT_EQ(c->path, "/y");
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=-5")->max_age, -5);
  // A negative Max-Age is kept as it is, while one too large for int64 clamps to INT64_MAX rather
  // than being refused.
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=99999999999999999999")->max_age, INT64_MAX);
  EXPECT_EQ(parse_set_cookie("a=")->value, "");

  // Refused: an empty string, a pair without '=', an empty name (also one that is empty after
  // trimming), and a leading ';' that leaves the first pair empty.
  for (auto bad : {"", "novalue", "=x", "  =x; Path=/", ";a=1"}) {
    EXPECT_FALSE(parse_set_cookie(bad)) << bad;
  }
}

TEST(SetCookie, DatesOfEveryFormInUse) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> unix_time;
  };
  // Four layouts give the same instant: the usual HTTP date, the form with a two-digit year, the
  // asctime form with its padded day, and a loose form with a lowercase full month name and a
  // one-digit hour. The two-digit year 38 is read as 2038 (2145916800). Refused: a 29 February in
  // a non-leap year, the year 1600, hour 24, a date with no time, and an empty string.
  for (auto c : std::initializer_list<Case>{
           {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
           {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
           {"Sun Nov  6 08:49:37 1994", 784111777},
           {"6 november 1994 8:49:37", 784111777},
           {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
           {"Wed, 01 Jan 2070 00:00:00 GMT", 3155760000},
           {"Fri, 01-Jan-38 00:00:00 GMT", 2145916800},
           {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
           {"Sun, 29 Feb 2021 12:00:00 GMT", std::nullopt},
           {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
           {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
           {"Sun, 06 Nov 1994", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(parse_cookie_date(c.text), c.unix_time) << c.text;
  }
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Formatting and then parsing gives back the same second.
  EXPECT_EQ(parse_cookie_date(format_http_date(now)), now);
}

TEST(SetCookie, WritesTheAttributesItHas) {
  auto c = cookie("sid", "v", ".api.korvo.example", "/api");
  c.http_only = c.secure = c.partitioned = true;
  c.same_site = "Strict";
  c.max_age = 60;
  c.expires = 784111777;
  // The writer puts attributes in its own fixed order rather than the order they were set, and
  // drops the leading dot of Domain.
  EXPECT_EQ(write_set_cookie(c),
            "sid=v; HttpOnly; SameSite=Strict; Partitioned; Secure; Path=/api; Domain=api.korvo.example; Max-Age=60; "
            "Expires=Sun, 06 Nov 1994 08:49:37 GMT");
  // Unset attributes are left out entirely, so a bare record writes only name=value.
  EXPECT_EQ(write_set_cookie(CookieRecord{.name = "a", .value = "1"}), "a=1");
}

// Expires equal to now already counts as expired. A positive Max-Age overrides an Expires that has
// passed, and the expiry key becomes now + 3600. Max-Age 0 expires at once, the key saturates at
// INT64_MAX instead of overflowing, and a session cookie has no key.
TEST(Expiry, MaxAgeWinsOverExpires) {
  auto c = cookie("a", "1");
  EXPECT_FALSE(cookie_expired(c, now));
  c.expires = now;
  EXPECT_TRUE(cookie_expired(c, now));
  c.expires = now + 1;
  EXPECT_FALSE(cookie_expired(c, now));
  c.expires = now - 100;
  c.max_age = 3600;
  EXPECT_FALSE(cookie_expired(c, now));
  EXPECT_EQ(expiry_key(c, now), now + 3600);
  c.max_age = 0;
  EXPECT_TRUE(cookie_expired(c, now));
  c.max_age = INT64_MAX;
  EXPECT_EQ(expiry_key(c, now), INT64_MAX);
  EXPECT_EQ(expiry_key(cookie("s", "1"), now), std::nullopt);
}

TEST(CookieHeader, SendsWhatTheStoreHoldsForTheUrl) {
  auto hop = parse("https://api.korvo.example/api/auth/login/");
  auto expired = cookie("old", "1");
  expired.expires = now - 1;
  auto secure = cookie("sec", "1");
  secure.secure = true;
  // From the seven records: the expired one, the one of another domain and the one whose path
  // /api/x is not a prefix of the request path are left out. The apex one matches as a parent
  // domain. deep comes first for its longer path, and the remaining root-path cookies keep the
  // store's order.
  auto header = cookie_header({cookie("root", "1"), cookie("deep", "2", "api.korvo.example", "/api/auth"), expired,
                               cookie("other", "3", "elsewhere.example"), cookie("apex", "4", ".korvo.example"),
                               cookie("narrow", "5", "api.korvo.example", "/api/x"), secure},
                              hop, now);
  // Longer paths first; secure cookies over https.
  EXPECT_EQ(header, "deep=2; root=1; apex=4; sec=1");
  // With no cookie left to send, the result is nullopt rather than an empty string.
  EXPECT_EQ(cookie_header({secure}, parse("http://api.korvo.example/api/"), now), std::nullopt);
  EXPECT_EQ(cookie_header({}, hop, now), std::nullopt);
  EXPECT_EQ(cookie_header({cookie("other", "3", "elsewhere.example")}, hop, now), std::nullopt);
  // A value with a control byte sends no Cookie header at all.
  EXPECT_EQ(cookie_header({cookie("a", "x\x01y")}, hop, now), std::nullopt);
  // Host-only cookies of an IP address host.
  EXPECT_EQ(cookie_header({cookie("ip", "1", "127.0.0.1")}, parse("http://127.0.0.1:8080/api/x"), now), "ip=1");
}

TEST(CookieHeader, OfTwinsTheOneThatLivesLongestIsSent) {
  auto hop = parse("https://api.korvo.example/api/x");
  // A session cookie has no expiry key, so it loses to any twin with an Expires, whichever order
  // the store holds them in.
  auto session = cookie("sid", "session");
  auto lasting = cookie("sid", "lasting");
  lasting.expires = now + 100;
  auto longer = cookie("sid", "longer", ".api.korvo.example");
  longer.expires = now + 200;
  EXPECT_EQ(cookie_header({lasting, session}, hop, now), "sid=lasting");
  EXPECT_EQ(cookie_header({session, lasting}, hop, now), "sid=lasting");
  // Domains that differ by a leading dot count as one.
  EXPECT_EQ(cookie_header({longer, lasting, session}, hop, now), "sid=longer");
  // Cookies of equal expiry keep the store's order: the later one wins.
  EXPECT_EQ(cookie_header({cookie("sid", "first"), cookie("sid", "second")}, hop, now), "sid=second");
}

TEST(CookieWrite, DomainsThatApplyToTheHost) {
  auto hop = parse("https://api.korvo.example/api/auth/login/");
  struct Case {
    std::string_view set_cookie;
    std::optional<std::string_view> domain;  // none: the cookie is dropped
  };
  // Without Domain the cookie is bound to the request host. A parent of the host is accepted,
  // whatever its case or leading dot. A sibling, a subdomain of the host and an unrelated domain
  // are dropped, and so are i.korvo.example and pi.korvo.example, which are string tails of the
  // host that do not start at a label boundary.
  for (auto c : std::initializer_list<Case>{
           {"a=1", "api.korvo.example"},
           {"a=1; Domain=.API.KORVO.EXAMPLE", ".API.KORVO.EXAMPLE"},
           {"a=1; Domain=korvo.example", "korvo.example"},
           {"a=1; Domain=other.korvo.example", std::nullopt},
           {"a=1; Domain=sub.api.korvo.example", std::nullopt},
           {"a=1; Domain=elsewhere.example", std::nullopt},
           {"a=1; Domain=i.korvo.example", std::nullopt},
           {"a=1; Domain=pi.korvo.example", std::nullopt},
       }) {
    auto w = cookie_write(c.set_cookie, hop, now);
    if (!c.domain) {
      EXPECT_FALSE(w) << c.set_cookie;
      continue;
    }
    ASSERT_TRUE(w) << c.set_cookie;
    EXPECT_EQ(w->cookie.domain, *c.domain) << c.set_cookie;
  }
}

TEST(CookieWrite, AnIpAddressHostTakesOnlyItsOwnDomain) {
  // As the jar matches: the tail of an address is no parent domain of it.
  auto hop = parse("https://10.0.0.5/api/auth/login");
  // Only the exact address is accepted, and omitting Domain binds the cookie to the address.
  EXPECT_FALSE(cookie_write("a=1; Domain=0.0.5", hop, now));
  EXPECT_FALSE(cookie_write("a=1; Domain=.0.5", hop, now));
  ASSERT_TRUE(cookie_write("a=1; Domain=10.0.0.5", hop, now));
  EXPECT_EQ(cookie_write("a=1", hop, now)->cookie.domain, "10.0.0.5");
}

TEST(CookieWrite, PathsExpiryAndBytes) {
  auto login = parse("https://api.korvo.example/api/auth/login/");
  // The default path is the request path up to, but not including, its last '/':
  // "/api/auth/login/" gives "/api/auth/login", and "/api" gives "/". An empty Path, or one that
  // does not start with '/', falls back to this default.
  EXPECT_EQ(cookie_write("a=1", login, now)->cookie.path, "/api/auth/login");
  EXPECT_EQ(cookie_write("a=1; Path=", login, now)->cookie.path, "/api/auth/login");
  EXPECT_EQ(cookie_write("a=1; Path=x", login, now)->cookie.path, "/api/auth/login");
  EXPECT_EQ(cookie_write("a=1; Path=/", login, now)->cookie.path, "/");
  EXPECT_EQ(cookie_write("a=1", parse("https://api.korvo.example/api"), now)->cookie.path, "/");

  // remove is set when Max-Age is 0 or Expires is at or before now. In the last case Max-Age 3600
  // outranks the 1970 Expires, so the cookie is kept.
  EXPECT_TRUE(cookie_write("a=; Max-Age=0", login, now)->remove);
  EXPECT_TRUE(cookie_write("a=; Expires=" + format_http_date(now), login, now)->remove);
  EXPECT_FALSE(cookie_write("a=1; Expires=" + format_http_date(now + 1), login, now)->remove);
  EXPECT_FALSE(cookie_write("a=1; Max-Age=3600; Expires=Thu, 01 Jan 1970 00:00:00 GMT", login, now)->remove);

  // A value with bytes above 0x7f, or with DEL, is refused. A tab before an attribute is accepted
  // as whitespace.
  EXPECT_FALSE(cookie_write("a=caf\xc3\xa9", login, now));
  EXPECT_FALSE(cookie_write("a=\x7f", login, now));
  EXPECT_TRUE(cookie_write("a=1;\tPath=/", login, now));
}

}  // namespace
}  // namespace korvo::desktop_http
