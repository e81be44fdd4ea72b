/*
 * Builds the shared transport state: it makes the HTTP client, then resolves refresh_path against
 * api_base. Creation is refused unless the joined URL passes is_api_url, and that URL is kept as
 * refresh_url.
 */
#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {

std::expected<std::unique_ptr<DesktopHttp>, std::string> DesktopHttp::create(url::Url api_base) {
  auto client = http::Client::create();
  if (!client) {
    return std::unexpected(client.error());
  }
  std::unique_ptr<DesktopHttp> http(new DesktopHttp(std::move(api_base), *std::move(client)));
  auto refresh = http->api_base.join(refresh_path);
  if (!refresh || !is_api_url(*refresh, http->api_base)) {
    return std::unexpected("session refresh path is not an API path: " + std::string(refresh_path));
  }
  http->refresh_url = *std::move(refresh);
  return http;
}

}  // namespace korvo::desktop_http
