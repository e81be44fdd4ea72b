/*
 * Streams an API answer to the page as serialized channel events: one head, data events carrying
 * whole UTF-8 text, then end. handle_api_stream registers the request id and races the work
 * against its cancel signal. stream_answer pulls body pieces one at a time and checks the session
 * generation before each. It fails as soon as the channel refuses a send.
 */
#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {
namespace {

using Done = std::expected<void, std::string>;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

runtime::Task<Done> stream_answer(ApiRequest request, Webview webview, DesktopHttp& http, shell::Channel channel) {
  // A streamed request sends no body and nothing in it is bounded by time.
  auto executing = execute_request(std::move(request), std::nullopt, std::nullopt, std::move(webview), http);
  auto answer = co_await std::move(executing);
  if (!answer) {
    co_return std::unexpected(answer.error());
  }
  ApiStreamEvent head{ApiStreamEvent::Type::head, response_head(answer->response), {}};
  if (!channel.send(head.serialize())) {
    co_return fail("stream closed");
  }
  // Holds the bytes of a character split across pieces until the next push; a push that completes
  // no character yields empty text and sends no event.
  Utf8Pieces text;
  for (;;) {
    auto reading = answer->response.next_piece();
    auto piece = co_await std::move(reading);
    if (!piece) {
      co_return fail("API stream failed");
    }
    const std::optional<std::string>& got = *piece;
    if (!got) {
      // Bytes of a character the body never finished are dropped without a word.
      ApiStreamEvent end{ApiStreamEvent::Type::end, {}, {}};
      if (!channel.send(end.serialize())) {
        co_return fail("stream closed");
      }
      co_return Done();
    }
    const std::string& bytes = *got;
    // A clearing of the web data ends every stream that began before it.
    auto checking = check_session_generation(http, answer->session);
    auto unchanged = co_await std::move(checking);
    if (!unchanged) {
      co_return std::unexpected(unchanged.error());
    }
    auto complete = text.push(bytes);
    if (!complete) {
      co_return fail("API stream is not UTF-8");
    }
    if (!complete->empty()) {
      ApiStreamEvent data{ApiStreamEvent::Type::data, {}, *std::move(complete)};
      if (!channel.send(data.serialize())) {
        co_return fail("stream closed");
      }
    }
  }
}

}  // namespace

runtime::Task<Done> handle_api_stream(Webview webview, DesktopHttp& http, ApiRequest request, shell::Channel channel) {
  // Kept alive for the whole race so the signal it hands out stays registered under the request's
  // id.
  InFlightGuard guard = register_request(http, request.id);
  auto working = stream_answer(std::move(request), std::move(webview), http, std::move(channel));
  auto racing = runtime::race(std::move(working), guard.handle().signal());
  auto result = co_await std::move(racing);
  // An empty race result is read as the cancel signal winning.
  if (!result) {
    co_return fail("API request canceled");
  }
  co_return std::move(*result);
}

}  // namespace korvo::desktop_http
