// The API transport's page commands: each body hands the call to its handler with the
// calling webview.
#include "desktop_http/desktop_http.hpp"

#include "shell/app.hpp"

namespace korvo::desktop_http {
namespace {

namespace key = shell::key;
using shell::async;
using shell::sync;

// Answers the reply frame as raw bytes, not as JSON.
runtime::Task<void> desktop_api_request(shell::Invoke invoke) {
  // Calls from outside a webview window are refused before the shared DesktopHttp state is
  // touched.
  if (!invoke.webview) {
    invoke.responder.reject(std::string(not_a_window_text));
    co_return;
  }
  // The application's single DesktopHttp state, shared by every API request.
  auto& http = invoke.app->state<DesktopHttp>();
  auto handling = handle_api_request(webview_of(invoke), http, std::move(invoke.body));
  auto reply = co_await std::move(handling);
  if (reply) {
    // The reply frame goes back as raw bytes; any handler error becomes the rejection text.
    invoke.responder.resolve_bytes(std::move(*reply));
  } else {
    invoke.responder.reject(std::move(reply.error()));
  }
}

runtime::Task<std::expected<void, std::string>> desktop_api_stream(const shell::Invoke& invoke, ApiRequest request,
                                                                   shell::Channel channel) {
  if (!invoke.webview) {
    // Unlike desktop_api_request, a refusal here is returned as the command's error rather than
    // sent through a responder.
    co_return std::unexpected(std::string(not_a_window_text));
  }
  auto& http = invoke.app->state<DesktopHttp>();
  auto handling = handle_api_stream(webview_of(invoke), http, std::move(request), std::move(channel));
  auto done = co_await std::move(handling);
  co_return done;
}

std::expected<void, std::string> desktop_api_cancel(shell::App& app, const std::string& id) {
  // Cancelling always succeeds, whether or not a request with the id is running; an id nothing
  // holds yet leaves an early mark.
  cancel_request(app.state<DesktopHttp>(), id);
  return {};
}

// The cancel row is synchronous because it only does map work under locks and never waits.
constexpr std::array table{
    async<"desktop_api_request", desktop_api_request>(),
    async<"desktop_api_stream", desktop_api_stream, key::record<"request", ApiRequest>, key::channel<"channel">>(),
    sync<"desktop_api_cancel", desktop_api_cancel, key::text<"id">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::desktop_http
