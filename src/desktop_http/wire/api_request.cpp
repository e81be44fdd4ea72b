/*
 * Parses the page's request frame into an ApiRequest and optional body, and turns a JSON integer
 * array into frame bytes.
 */
#include "desktop_http/wire/api_request.hpp"

namespace korvo::desktop_http {

std::optional<RequestFrame> read_request_frame(std::string_view bytes) {
  if (bytes.size() < 4) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    n = n << 8 | static_cast<unsigned char>(bytes[i]);
  }
  // Example: a 10-byte frame with N = 6 gives 6 JSON bytes and an empty body; N = 7 is rejected.
  if (bytes.size() - 4 < n) {
    return std::nullopt;
  }
  auto json = bytes.substr(4, n);
  auto request = ipc::decode_text<ipc::codec::Record<ApiRequest>>(json);
  if (!request) {
    return std::nullopt;
  }
  RequestFrame frame{*std::move(request), std::nullopt};
  // When hasBody is false, any bytes after the JSON are dropped.
  if (frame.request.has_body) {
    frame.body.emplace(bytes.substr(4 + n));
  }
  return frame;
}

std::optional<std::string> frame_bytes_of(const ipc::Value& json) {
  if (!json.is_array()) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(json.as_array().size());
  for (const auto& element : json.as_array()) {
    if (element.kind() != ipc::Value::Kind::unsigned_integer || element.as_unsigned() > 255) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(element.as_unsigned()));
  }
  return bytes;
}

}  // namespace korvo::desktop_http
