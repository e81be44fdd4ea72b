// The two schemes the shell serves: `shell` (the embedded page) and `ipc` (commands).
// Every request is finished, errors included.
#include "shell/gtk/gtk_app.hpp"

#include "base/http_status.hpp"
#include "shell/ipc_body.hpp"
#include "shell/page_server.hpp"

#include <libsoup/soup.h>

namespace korvo::shell::gtk {
namespace {

using HeadersPtr = GOwned<SoupMessageHeaders, soup_message_headers_unref>;

// Bytes that keep the vector they were made of.
BytesPtr bytes_of(std::vector<std::uint8_t> body) {
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
  auto* data = owned->data();
  auto size = owned->size();
  return BytesPtr(g_bytes_new_with_free_func(data, size, &delete_data<std::vector<std::uint8_t>>, owned.release()));
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto bytes = bytes_of(std::move(body));
  auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        std::string(base::status_text(static_cast<std::uint16_t>(status))).c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  HeadersPtr h(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(h.get(), "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(h.get(), name.c_str(), value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), h.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

enum class Read { more, ended, failed };

// Reads a command body into `body` until it holds `until` bytes, ends, or is over the
// limit. Only bodies that WebKit holds in memory get here, so a read is a copy.
Read read_body(GInputStream* stream, IpcBody& body, std::size_t until) {
  while (body.size() < until) {
    auto room = body.room();
    if (room.empty()) {
      return Read::ended;
    }
    gssize n = g_input_stream_read(stream, room.data(), room.size(), nullptr, nullptr);
    if (n < 0) {
      return Read::failed;
    }
    body.keep(static_cast<std::size_t>(n));
    if (n == 0) {
      return Read::ended;
    }
  }
  return Read::more;
}

// The first read, which is all that a small body needs, is made at once; the rest of a
// larger body is read on a thread of the blocking pool, so that none of its copying and
// growth runs on the main loop. The stream comes back to the main thread with the body:
// WebKit's objects behind it are let go there.
void take_body(GtkApp& app, GObjectPtr<GInputStream> stream,
               std::function<void(std::vector<std::uint8_t> body, bool ok)> done) {
  IpcBody body;
  if (auto first = read_body(stream.get(), body, IpcBody::first_read); first != Read::more) {
    done(std::move(body).take(), first == Read::ended);
    return;
  }
  app.runtime().blocking_pool().submit(
      [&app, stream = std::move(stream), done = std::move(done), body = std::move(body)]() mutable {
        bool ok = read_body(stream.get(), body, max_command_body + 1) != Read::failed;
        app.run_on_main([stream = std::move(stream), done = std::move(done), data = std::move(body).take(),
                         ok]() mutable { done(std::move(data), ok); });
      });
}

}  // namespace

void handle_shell_request(GtkApp& app, WebKitURISchemeRequest* request) {
  auto address = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!address || address->hostname() != "localhost") {
    finish(request, 404, "text/plain", {}, {});
    return;
  }
  auto page = serve_page(app.context(), address->pathname());
  if (!page) {
    finish_error(request, page.error());
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (const auto& csp = page->csp) {
    headers.emplace_back("Content-Security-Policy", *csp);
  }
  finish(request, 200, page->content_type, std::move(page->body), headers);
}

void handle_ipc_request(GtkApp& app, WebKitURISchemeRequest* request) {
  IpcRequest ipc;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ipc.method = method ? method : "GET";
  auto address = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
  ipc.path = address ? std::string(address->pathname()) : "/";
  ipc.query = address ? std::string(address->query().value_or("")) : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
      ipc.origin = origin;
    }
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) {
      ipc.content_type = type;
    }
  }
  ipc.window = app.window_for(webkit_uri_scheme_request_get_web_view(request));
#if KORVO_TEST_HOOKS
  app.note_ipc(ipc.origin.value_or("(none)") + " " + ipc.path);
#endif

  auto respond = [request = GObjectPtr<WebKitURISchemeRequest>::ref(request)](IpcResponse r) {
    finish(request.get(), r.status, r.content_type, std::move(r.body), r.headers);
  };
  // A refused caller, and a body that WebKit cannot hand over safely, are answered from
  // the head: the body is never asked for.
  auto head = app.judge_head(ipc);
  if (!head) {
    respond(std::move(head.error()));
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    app.run_judged_ipc(std::move(ipc), *std::move(head), respond);
    return;
  }
  take_body(app, GObjectPtr<GInputStream>::adopt(body),
            [&app, request = GObjectPtr<WebKitURISchemeRequest>::ref(request), respond, ipc = std::move(ipc),
             command = *std::move(head)](std::vector<std::uint8_t> read, bool ok) mutable {
              if (!ok) {
                finish_error(request.get(), "the command's body could not be read");
                return;
              }
              ipc.body = std::move(read);
              app.run_judged_ipc(std::move(ipc), std::move(command), respond);
            });
}

}  // namespace korvo::shell::gtk
