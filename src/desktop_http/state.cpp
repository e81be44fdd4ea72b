#include "desktop_http/desktop_http.hpp"

#include <curl/curl.h>

namespace korvo::desktop_http {

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
  // The process-wide TLS set-up; a second call leaves the first in place.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(global)));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(options));
}

void cancel_all_in_flight(DesktopHttp& http) {
  std::map<std::string, CancelHandle> taken;
  {
    std::lock_guard lock(http.in_flight_mutex);
    taken.swap(http.in_flight);
  }
  for (auto& [id, handle] : taken) {
    handle.fire();
  }
}

}  // namespace korvo::desktop_http
