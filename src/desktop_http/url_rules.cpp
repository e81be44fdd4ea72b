#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.has_host() == b.has_host() && a.hostname() == b.hostname() &&
         a.effective_port() == b.effective_port();
}

bool is_api_url(const url::Url& url, const url::Url& base) {
  if (url.scheme() != "https" && url.scheme() != "http") {
    return false;
  }
  if (!same_origin(url, base)) {
    return false;
  }
  if (!url.username().empty() || !url.password().empty()) {
    return false;
  }
  // Byte-exact on the serialised path: dot segments are gone and escapes stay escaped,
  // so "/api/%2e%2e/x" has already become "/x" and "/API/" does not pass.
  std::string_view path = url.pathname();
  return path.starts_with("/api/") || path.starts_with("/auth/");
}

}  // namespace korvo::desktop_http
