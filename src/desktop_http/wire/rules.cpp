/*
 * Decides which methods and request headers from the page the API transport passes on.
 * method_refusal looks the method up in a fixed table. filter_page_headers lower-cases each name,
 * skips a fixed set of names and prefixes, and stops at the first bad name or value.
 */
#include "desktop_http/wire/rules.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace korvo::desktop_http {
namespace {

// Matched case-sensitively: "get" is a valid token outside the table, so it gets "HTTP method is
// not allowed".
constexpr std::array<std::string_view, 7> allowed_methods{"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 7> dropped_names{"host",       "cookie",         "origin",           "referer",
                                                        "connection", "content-length", "transfer-encoding"};

// Expects an already lower-cased name; the prefixes catch names such as "sec-fetch-mode" and
// "proxy-authorization".
bool dropped(std::string_view name) {
  return std::find(dropped_names.begin(), dropped_names.end(), name) != dropped_names.end() ||
         name.starts_with("sec-") || name.starts_with("proxy-");
}

}  // namespace

std::optional<std::string_view> method_refusal(std::string_view method) {
  if (std::find(allowed_methods.begin(), allowed_methods.end(), method) != allowed_methods.end()) {
    return std::nullopt;
  }
  if (!base::is_http_token(method)) {
    return "invalid HTTP method";
  }
  return "HTTP method is not allowed";
}

// Refuses 0x00..0x1F except tab, and 0x7F; bytes from 0x80 up pass.
bool is_sendable_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The name is checked before the drop test, so an invalid name fails even when it would be
// dropped. The value is checked after it, so a dropped header's bad value is no error. Only ASCII
// letters are lower-cased.
std::expected<HeaderList, std::string_view> filter_page_headers(const HeaderList& page_headers) {
  HeaderList out;
  out.reserve(page_headers.size());
  for (const auto& [name, value] : page_headers) {
    if (!base::is_http_token(name)) {
      return std::unexpected("invalid header name");
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (dropped(lower)) {
      continue;
    }
    if (!is_sendable_value(value)) {
      return std::unexpected("invalid header value");
    }
    out.emplace_back(std::move(lower), value);
  }
  return out;
}

}  // namespace korvo::desktop_http
