// The component origin rule, the API URL rule and join_or_base.
#include <gtest/gtest.h>

#include "app_shell/app_shell.hpp"
#include "desktop_http/desktop_http.hpp"

namespace korvo {
namespace {

// On a parse failure this records a failed expectation and returns a default Url, so the remaining
// cases still run.
url::Url parse(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : url::Url();
}

TEST(PercentDecode, DecodesOnlyAPercentWithTwoHexDigits) {
  struct Case {
    std::string_view in, out;
  };
  // Only a "%" followed by two hex digits of either case is decoded. In "%%41" the first "%" stays
  // and the second decodes to "A". A "+" stays a plus, and decoded bytes such as 0xFF are not
  // checked as UTF-8.
  for (auto c : std::initializer_list<Case>{
           {"a%20b", "a b"},
           {"%2f%2F", "//"},
           {"100%", "100%"},
           {"%4", "%4"},
           {"%zz%41", "%zzA"},
           {"%%41", "%A"},
           {"%C3%A9", "\xC3\xA9"},
           {"%FF", "\xFF"},
           {"+", "+"},
       }) {
    EXPECT_EQ(url::percent_decode(c.in), c.out) << c.in;
  }
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePortForEveryScheme) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"shell://localhost/a", "shell://localhost/b", true},
      {"shell://localhost", "shell://localhost/index.html?x#y", true},
      // Hosts of non-special schemes are opaque: their case is kept.
      {"shell://localhost", "shell://LOCALHOST/", false},
      {"shell://localhost", "shell://localhost:1/", false},
      {"shell://localhost", "shell://other/", false},
      {"shell://localhost", "http://localhost/", false},
      {"https://api.example.com", "https://api.example.com:443/api/x", true},
      {"https://api.example.com", "https://user:pw@api.example.com/", true},
      {"https://api.example.com", "https://API.Example.com./", false},
      {"https://api.example.com", "https://api.example.com.evil.example/api/x", false},
      {"https://api.example.com", "https://api.example.com@evil.example/", false},
      {"https://api.example.com", "http://api.example.com/", false},
      {"https://api.example.com", "https://api.example.com:80/", false},
      {"http://api.example.com", "http://api.example.com:80/", true},
      {"https://127.0.0.1", "https://0x7f.1/", true},
      {"https://[::1]", "https://[0:0::1]:443/", true},
      {"sc:a", "sc:b", true},
      {"sc:a", "sc://h/", false},
      {"sc:///a", "sc:/a", false},
      {"file:///a", "file://localhost/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(desktop_http::same_origin(parse(c.a), parse(c.b)), c.same);
    // Each pair is also checked in reverse, so the rule must be symmetric.
    EXPECT_EQ(desktop_http::same_origin(parse(c.b), parse(c.a)), c.same);
  }
  // The standard's origin of the page scheme is opaque, so it equals nothing.
  EXPECT_FALSE(parse("shell://localhost/a").origin() == parse("shell://localhost/b").origin());
}

// A URL counts only on the base's origin, with no username or password, and with a parsed path
// starting with "/api/" or "/auth/", matched case-sensitively. Dot segments, "%2e%2e" included,
// are resolved by the parser before the check, so "/api/../admin" leaves /api/. "..%2f" is no dot
// segment and stays under it, and "%61pi" is not decoded.
TEST(IsApiUrl, TakesOnlyApiPathsOnTheBaseOrigin) {
  struct Case {
    const char* url;
    bool api;
  };
  const url::Url base = parse("https://api.korvo.example");
  const Case cases[] = {
      {"https://api.korvo.example/api/", true},
      {"https://api.korvo.example/auth/", true},
      {"https://api.korvo.example/api/v1/issues?limit=5#x", true},
      {"https://api.korvo.example:443/api/x", true},
      {"https://API.korvo.example/api/x", true},
      {"https://api.korvo.example/x/../api/y", true},
      {"https://api.korvo.example/api", false},
      {"https://api.korvo.example/auth", false},
      {"https://api.korvo.example/API/x", false},
      {"https://api.korvo.example/apix/", false},
      {"https://api.korvo.example/", false},
      {"https://api.korvo.example/api/%2e%2e/admin", false},
      {"https://api.korvo.example/api/../admin", false},
      {"https://api.korvo.example/api/..%2fadmin", true},
      {"https://api.korvo.example/%61pi/x", false},
      {"https://api.korvo.example/ api/x", false},
      {"https://user@api.korvo.example/api/x", false},
      {"https://:pw@api.korvo.example/api/x", false},
      {"http://api.korvo.example/api/x", false},
      {"https://api.korvo.example:8443/api/x", false},
      {"https://api.korvo.example.evil.example/api/x", false},
      {"https://api.korvo.example@evil.example/api/x", false},
      {"wss://api.korvo.example/api/x", false},
      {"shell://localhost/api/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(desktop_http::is_api_url(parse(c.url), base), c.api);
  }
  // A base with a port and an http scheme, as a test server has.
  const url::Url local = parse("http://127.0.0.1:8080/");
  EXPECT_TRUE(desktop_http::is_api_url(parse("http://127.0.0.1:8080/api/x"), local));
  // Leaving out the base's explicit port 8080 means port 80, which is a different origin.
  EXPECT_FALSE(desktop_http::is_api_url(parse("http://127.0.0.1/api/x"), local));
  // Tested in order: an opaque base fails on the origin, never matches anything.
  EXPECT_FALSE(desktop_http::is_api_url(parse("http://h/api/"), parse("sc:x")));
}

// join_or_base resolves the text against the base. It returns the base itself when the result does
// not parse, as with an unclosed IPv6 host or port 99999, or when an opaque-path base cannot take
// a relative reference. Empty text gives the base without its fragment, and scheme-relative or
// absolute references may leave the base's host.
TEST(JoinOrBase, JoinsReferencesAndFallsBackToTheBase) {
  struct Case {
    const char* base;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"shell://localhost", "/sign-in?next=%2Fa", "shell://localhost/sign-in?next=%2Fa"},
      {"shell://localhost", "/sign-in?", "shell://localhost/sign-in?"},
      {"shell://localhost", "//evil/x", "shell://evil/x"},
      {"shell://localhost", "", "shell://localhost"},
      {"shell://localhost/a?q#f", "/b", "shell://localhost/b"},
      {"https://app.korvo.example/login?x#y", "/issues/1?z#w", "https://app.korvo.example/issues/1?z#w"},
      {"https://app.korvo.example/login?x#y", "", "https://app.korvo.example/login?x"},
      {"https://api.korvo.example", "/api/auth/refresh/", "https://api.korvo.example/api/auth/refresh/"},
      {"https://api.korvo.example/v1/", "auth/desktop-handoff/redeem/",
       "https://api.korvo.example/v1/auth/desktop-handoff/redeem/"},
      {"https://api.korvo.example", "https://other.example/x", "https://other.example/x"},
      {"https://api.korvo.example/a", "http://[::1", "https://api.korvo.example/a"},
      {"https://api.korvo.example/a", "https://h:99999/", "https://api.korvo.example/a"},
      {"sc:opaque", "x", "sc:opaque"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.text);
    EXPECT_EQ(app_shell::join_or_base(parse(c.base), c.text).href(), c.expected);
  }
}

}  // namespace
}  // namespace korvo
