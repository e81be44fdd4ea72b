// Reads random bytes as a request frame of desktop_api_request, and as the JSON array
// form of one; a frame that reads goes through the request rules, and its record is
// written and read again to the same record.
#include "desktop_http/wire/api_request.hpp"
#include "desktop_http/wire/rules.hpp"

#include "base/text.hpp"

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

void check(const desktop_http::RequestFrame& f, std::string_view bytes) {
  require(f.request.has_body == f.body.has_value());
  if (f.body) {
    require(f.body->size() <= bytes.size() - 4);
  }
  (void)desktop_http::method_refusal(f.request.method);
  if (auto headers = desktop_http::filter_page_headers(f.request.headers)) {
    for (const auto& [name, value] : *headers) {
      require(base::is_http_token(name) && desktop_http::is_sendable_value(value));
    }
  }
  auto written = ipc::encode<ipc::codec::Record<desktop_http::ApiRequest>>(f.request);
  if (!written) {
    return;  // a text that is not UTF-8 has no JSON form
  }
  auto again = ipc::decode_text<ipc::codec::Record<desktop_http::ApiRequest>>(*written);
  require(again.has_value());
  require(again->id == f.request.id && again->url.href() == f.request.url.href() && again->method == f.request.method &&
          again->headers == f.request.headers && again->has_body == f.request.has_body &&
          again->timeout_ms == f.request.timeout_ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto f = desktop_http::read_request_frame(bytes)) {
    check(*f, bytes);
  }
  if (auto json = ipc::parse(bytes)) {
    if (auto framed = desktop_http::frame_bytes_of(*json)) {
      require(framed->size() == json->as_array().size());
      if (auto f = desktop_http::read_request_frame(*framed)) {
        check(*f, *framed);
      }
    }
  }
  return 0;
}
