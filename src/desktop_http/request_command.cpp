// The request command's work: a request frame in, a reply frame out, under the request's
// deadline and its cancel.
#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {
namespace {

using Reply = std::expected<std::vector<std::uint8_t>, std::string>;

// Timeouts beyond a century are no deadline at all; the clock would overflow.
Deadline deadline_after(std::optional<std::uint64_t> timeout_ms) {
  constexpr std::uint64_t century_ms = 100ull * 365 * 24 * 3600 * 1000;
  if (!timeout_ms || *timeout_ms == 0 || *timeout_ms > century_ms) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeout_ms);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 24);
  out[at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}

runtime::Task<Reply> buffered_request(ApiRequest request, std::optional<std::string> body, Deadline deadline,
                                      Webview webview, DesktopHttp& http) {
  auto executing = execute_request(std::move(request), std::move(body), deadline, std::move(webview), http);
  auto answer = co_await std::move(executing);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  // The reply in one buffer, filled once: head length, head, body.
  std::string head = head_json(response_head(answer->response));
  std::vector<std::uint8_t> front;
  front.reserve(4 + head.size());
  front.resize(4);
  put_u32(front, 0, static_cast<std::uint32_t>(head.size()));
  front.insert(front.end(), head.begin(), head.end());
  auto reading = answer->response.read_all_after(std::move(front));
  auto frame = co_await std::move(reading);
  if (!frame) {
    co_return std::unexpected(
        std::string(frame.error().timed_out() ? "API request timed out" : "cannot read API response"));
  }
  co_return *std::move(frame);
}

}  // namespace

runtime::Task<Reply> handle_api_request(Webview webview, DesktopHttp& http, shell::InvokeBody body) {
  // The frame is read where the page's bytes lie; its body is their one copy, and the
  // bytes themselves are let go at once.
  std::optional<RequestFrame> frame;
  if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&body)) {
    frame = read_request_frame(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
    std::vector<std::uint8_t>().swap(*raw);
  } else if (auto bytes = frame_bytes_of(std::get<ipc::Value>(body))) {
    frame = read_request_frame(*bytes);
  }
  if (!frame) {
    co_return std::unexpected(std::string(invalid_frame_text));
  }

  InFlightGuard guard = register_request(http, frame->request.id);
  Deadline deadline = deadline_after(frame->request.timeout_ms);
  auto working =
      buffered_request(std::move(frame->request), std::move(frame->body), deadline, std::move(webview), http);
  auto racing = runtime::race(std::move(working), guard.handle().signal());
  auto result = co_await std::move(racing);
  if (!result) {
    co_return std::unexpected(std::string("API request canceled"));
  }
  co_return std::move(*result);
}

}  // namespace korvo::desktop_http
