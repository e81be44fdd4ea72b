// The command bridge: a request of the `ipc` scheme is judged by its head first (method,
// command, caller, kind of body), so that a refused caller costs nothing more; only then is
// its body taken, parsed (on a worker when large) and the command run.
#include "shell/app_base.hpp"
#include "url/url.hpp"

#include <asio/post.hpp>

namespace korvo::shell {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

IpcResponse error_response(int status, std::string_view text) {
  return IpcResponse{
      .status = status, .content_type = "text/plain; charset=utf-8", .body = bytes_of(text), .headers = {}};
}

std::string command_of(const IpcRequest& req) {
  auto path = std::string_view(req.path);
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  return url::percent_decode(path);
}

bool marked_read_by_page(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    if (query.substr(0, amp) == body_read_by_page) {
      return true;
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

// Whether WebKit can hand the body over without meeting a Blob reference: the page script
// vouched for it, or WebKit wrote the content type itself for a text body. Bodies of any
// other form, navigations to the scheme included, are never asked for.
bool body_readable(const IpcRequest& req) {
  if (marked_read_by_page(req.query)) {
    return true;
  }
  return req.content_type == "text/plain;charset=UTF-8" ||
         req.content_type == "application/x-www-form-urlencoded;charset=UTF-8";
}

bool is_text(const std::optional<std::string>& type) {
  return type && (type->starts_with("text/plain") || type->starts_with("application/json"));
}

std::string_view text_of(const std::vector<std::uint8_t>& body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// Every reply names the caller's origin as allowed, so that even a refused foreign page
// can read why it was refused.
IpcResponse allowed_to(const std::optional<std::string>& origin, IpcResponse r) {
  if (origin) {
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  }
  return r;
}

}  // namespace

std::optional<std::string> AppBase::refusal(std::string_view command, std::string_view origin,
                                            std::string_view webview_label) const {
  const bool is_plugin = command.starts_with(plugin_prefix);
  const bool local = is_local_origin(origin);
  if (!is_plugin && local && !context_.permissions.resolved.check_own_commands) {
    return std::nullopt;
  }
  context::CallerOrigin caller{.local = local, .url = std::string(origin)};
  if (!context_.permissions.check(command, webview_label, webview_label, caller).empty()) {
    return std::nullopt;
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::expected<std::string, IpcResponse> AppBase::judge_head(const IpcRequest& req) const {
  auto judged = [&]() -> std::expected<std::string, IpcResponse> {
    if (req.method == "OPTIONS") {
      auto r = IpcResponse{.status = 204, .content_type = "text/plain", .body = {}, .headers = {}};
      r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
      r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
      r.headers.emplace_back("Access-Control-Max-Age", "86400");
      return std::unexpected(std::move(r));
    }
    if (req.method != "POST") {
      return std::unexpected(error_response(405, "IPC requests must use POST"));
    }
    auto command = command_of(req);
    if (command.empty()) {
      return std::unexpected(error_response(400, "IPC request names no command"));
    }
    if (auto refused = refusal(command, req.origin.value_or(""), req.window ? req.window->label() : std::string())) {
      return std::unexpected(error_response(400, *refused));
    }
    if (!body_readable(req)) {
      return std::unexpected(error_response(400, unreadable_body));
    }
    return command;
  }();
  if (!judged) {
    return std::unexpected(allowed_to(req.origin, std::move(judged.error())));
  }
  return judged;
}

std::optional<IpcResponse> AppBase::answer_head(const IpcRequest& req) const {
  auto head = judge_head(req);
  if (head) {
    return std::nullopt;
  }
  return std::move(head.error());
}

void AppBase::handle_ipc(IpcRequest req, std::function<void(IpcResponse)> finish) {
  auto head = judge_head(req);
  if (!head) {
    finish(std::move(head.error()));
    return;
  }
  run_judged_ipc(std::move(req), *std::move(head), std::move(finish));
}

void AppBase::run_judged_ipc(IpcRequest req, std::string command, std::function<void(IpcResponse)> finish) {
  auto allow = [origin = req.origin](IpcResponse r) { return allowed_to(origin, std::move(r)); };
  if (req.body.size() > max_command_body) {
    finish(allow(error_response(400, command_body_too_large)));
    return;
  }

  Invoke invoke;
  invoke.command = std::move(command);
  invoke.app = this;
  invoke.webview = req.window;
  invoke.webview_label = req.window ? req.window->label() : std::string();
  invoke.origin = req.origin.value_or("");
  // Answers go back to the webview on the main thread. One given there, with no earlier
  // work of the main thread still waiting, goes back at once: a command that answers
  // inside the dispatcher is finished before its request's handler returns, and nothing
  // posted before it is overtaken.
  invoke.responder = Responder([this, finish = std::move(finish), allow](Reply reply) mutable {
    auto answer = [finish = std::move(finish), allow, reply = std::move(reply)]() mutable {
      switch (reply.kind) {
      case Reply::Kind::json:
        finish(allow(IpcResponse{
            .status = 200, .content_type = "application/json", .body = bytes_of(reply.json), .headers = {}}));
        break;
      case Reply::Kind::bytes:
        finish(allow(IpcResponse{
            .status = 200, .content_type = "application/octet-stream", .body = std::move(reply.bytes), .headers = {}}));
        break;
      case Reply::Kind::error: finish(allow(error_response(400, reply.error))); break;
      }
    };
    if (on_main_thread() && !main_work_waiting()) {
      answer();
    } else {
      run_on_main(std::move(answer));
    }
  });

  if (!is_text(req.content_type)) {
    const bool large = req.body.size() > inline_parse_limit;
    invoke.body = std::move(req.body);
    if (large) {
      route_large(std::make_shared<Invoke>(std::move(invoke)));
    } else {
      route(invoke);
    }
    return;
  }
  if (req.body.size() <= inline_parse_limit) {
    auto args = ipc::parse(text_of(req.body));
    if (!args) {
      invoke.responder.reject("invalid IPC payload: " + args.error().text());
      return;
    }
    invoke.body = std::move(*args);
    route(invoke);
    return;
  }
  asio::post(runtime_->executor(),
             [this, invoke = std::make_shared<Invoke>(std::move(invoke)), body = std::move(req.body)]() mutable {
               auto args = ipc::parse(text_of(body));
               body = {};
               if (!args) {
                 invoke->responder.reject("invalid IPC payload: " + args.error().text());
                 return;
               }
               invoke->body = std::move(*args);
               run_on_main([this, invoke] { route_large(invoke); });
             });
}

void AppBase::route_large(const std::shared_ptr<Invoke>& invoke) {
  route(*invoke);
  asio::post(runtime_->executor(), [body = std::move(invoke->body)] {});
}

void AppBase::dispatch(Invoke invoke) {
  if (auto refused = refusal(invoke.command, invoke.origin, invoke.webview_label)) {
    invoke.responder.reject(std::move(*refused));
    return;
  }
  route(invoke);
}

void AppBase::route(Invoke& invoke) {
  const std::string& name = invoke.command;
  if (std::string_view(name).starts_with(plugin_prefix)) {
    auto rest = std::string_view(name).substr(plugin_prefix.size());
    auto bar = rest.find('|');
    Plugin* p = bar == std::string_view::npos ? nullptr : plugin(rest.substr(0, bar));
    if (!p) {
      invoke.responder.reject("Command " + name + " not found");
      return;
    }
    auto cmd = std::string(rest.substr(bar + 1));
    p->handle(cmd, std::move(invoke));
    return;
  }
  if (invoke_ && invoke_(invoke)) {
    return;
  }
  invoke.responder.reject("Command " + name + " not found");
}

}  // namespace korvo::shell
