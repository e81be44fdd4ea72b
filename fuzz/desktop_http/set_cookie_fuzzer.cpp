// Parses random text as a Set-Cookie header and as a cookie date, and runs it through
// what the transport does with an answer's cookie and with the webview's cookies: a
// parsed cookie written again reads back with its name and value, a date written again
// reads back as itself, and a Cookie header never carries a control byte.
#include "desktop_http/wire/cookies.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace korvo;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

constexpr std::int64_t now = 1'700'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto hop = *url::Url::parse("https://api.korvo.example/api/auth/login/");

  if (auto c = desktop_http::parse_set_cookie(text)) {
    require(!c->name.empty());
    auto again = desktop_http::parse_set_cookie(desktop_http::write_set_cookie(*c));
    require(again && again->name == c->name && again->value == c->value);
    (void)desktop_http::cookie_expired(*c, now);
    (void)desktop_http::expiry_key(*c, now);
    auto header = desktop_http::cookie_header({*c, *again}, hop, now);
    if (header) {
      for (char ch : *header) {
        auto b = static_cast<unsigned char>(ch);
        require(b == '\t' || (b >= 0x20 && b != 0x7F));
      }
    }
  }
  if (auto w = desktop_http::cookie_write(text, hop, now)) {
    require(w->cookie.domain.has_value() && w->cookie.path && w->cookie.path->starts_with('/'));
  }
  if (auto when = desktop_http::parse_cookie_date(text)) {
    require(desktop_http::parse_cookie_date(desktop_http::format_http_date(*when)) == when);
  }
  return 0;
}
