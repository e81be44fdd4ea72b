#include "shell/app_base.hpp"

#include "shell/core_modules.hpp"
#include "shell/json_text.hpp"
#include "shell/percent_decode.hpp"

#include <cstdio>

namespace korvo::shell {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";


std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

IpcResponse error_response(int status, std::string_view text) {
  return IpcResponse{.status = status, .content_type = "text/plain; charset=utf-8", .body = bytes_of(text), .headers = {}};
}

}  // namespace

bool is_local_origin(std::string_view origin) {
  auto parsed = url::Url::parse(origin);
  return parsed && parsed->scheme() == "shell";
}

void Plugin::handle(std::string_view command, Invoke invoke) {
  invoke.responder.reject("Command " + std::string(command) + " not found");
}

AppBase::AppBase(Builder&& b, context::AppContext ctx, std::unique_ptr<runtime::Runtime> rt)
    : states_(std::move(b.states_)),
      context_(std::move(ctx)),
      runtime_(std::move(rt)),
      plugins_(core_modules(events_)),
      window_event_(std::move(b.window_event_)),
      invoke_(std::move(b.invoke_)),
      page_load_(std::move(b.page_load_)),
      setup_(std::move(b.setup_)) {
  for (auto& p : b.plugins_) {
    plugins_.push_back(std::move(p));
  }
  if (context_.assets) {
    context_.assets->setup();
  }
}

AppBase::~AppBase() = default;

std::shared_ptr<Window> AppBase::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppBase::register_window(std::shared_ptr<Window> w) {
  auto label = w->label();
  windows_[label] = std::move(w);
}

Plugin* AppBase::plugin(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->name() == name) {
      return p.get();
    }
  }
  return nullptr;
}

std::vector<std::string> AppBase::page_scripts() const {
  std::vector<std::string> scripts;
  if (context_.config.with_global_page_api) {
    for (auto s : context_.page_api_scripts) {
      scripts.emplace_back(s);
    }
  }
  for (const auto& p : plugins_) {
    if (auto s = p->init_script(); !s.empty()) {
      scripts.emplace_back(s);
    }
  }
  return scripts;
}

void AppBase::run_setup() {
  for (const auto& p : plugins_) {
    if (auto r = p->setup(*this); !r) {
      unexpected_stop("plugin " + std::string(p->name()) + " failed to set up: " + r.error().message);
    }
  }
  if (setup_) {
    if (auto r = setup_(*this); !r) {
      unexpected_stop("the setup step failed: " + r.error().message);
    }
  }
}

void AppBase::page_load(Window& w, const PageLoad& load) {
  if (load.kind == PageLoadKind::started) {
    events_.clear(w.label());
  }
  for (const auto& p : plugins_) {
    p->on_page_load(*this, w, load);
  }
  if (page_load_) {
    page_load_(*this, w, load);
  }
}

void AppBase::window_event(Window& w, WindowEvent& event) {
  if (window_event_) {
    window_event_(*this, w, event);
  }
}

void AppBase::on_menu_event(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }

void AppBase::add_tray_handlers(TraySpec& spec) {
  if (spec.on_menu_event) {
    menu_handlers_.push_back(std::move(spec.on_menu_event));
  }
  if (spec.on_icon_event) {
    tray_icon_handlers_.push_back(std::move(spec.on_icon_event));
  }
}

void AppBase::menu_event(std::string_view id) {
  // A handler may add another; the copy keeps the walk valid.
  auto handlers = menu_handlers_;
  for (const auto& h : handlers) {
    h(*this, id);
  }
}

void AppBase::tray_icon_event(const TrayIconEvent& event) {
  auto handlers = tray_icon_handlers_;
  for (const auto& h : handlers) {
    h(*this, event);
  }
}

void AppBase::emit(std::string_view event, std::string payload_json) {
  std::vector<std::shared_ptr<Listener>> native;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, listener] : listeners_) {
      if (name == event) {
        native.push_back(listener);
      }
    }
  }
  if (!native.empty()) {
    run_on_main([native = std::move(native), payload = payload_json] {
      for (const auto& listener : native) {
        (*listener)(payload);
      }
    });
  }
  deliver(events_.targets(event), event, std::move(payload_json));
}

void AppBase::listen(std::string event, std::function<void(std::string_view)> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::make_shared<Listener>(std::move(listener)));
}

void AppBase::emit_to(std::string_view webview, std::string_view event, std::string payload_json) {
  if (webview.empty()) {
    return;
  }
  deliver(events_.targets(event, webview), event, std::move(payload_json));
}

void AppBase::deliver(std::vector<EventHub::Target> targets, std::string_view event, std::string payload_json) {
  if (targets.empty()) {
    return;
  }
  std::string name = json_string(event);
  run_on_main([this, targets = std::move(targets), name = std::move(name), payload = std::move(payload_json)] {
    for (const auto& t : targets) {
      auto w = window(t.webview);
      if (!w) {
        continue;
      }
      for (auto id : t.listeners) {
        w->run_script("window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.event({\"event\":" + name +
                      ",\"id\":" + std::to_string(id) + ",\"payload\":" + payload + "})");
      }
    }
  });
}

void AppBase::handle_ipc(IpcRequest req, std::function<void(IpcResponse)> finish) {
  // Every reply names the caller's origin as allowed, so that even a refused foreign
  // page can read why it was refused.
  auto allow = [origin = req.origin](IpcResponse r) {
    if (origin) {
      r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    }
    return r;
  };
  if (req.method == "OPTIONS") {
    auto r = IpcResponse{.status = 204, .content_type = "text/plain", .body = {}, .headers = {}};
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    r.headers.emplace_back("Access-Control-Max-Age", "86400");
    finish(allow(std::move(r)));
    return;
  }
  if (req.method != "POST") {
    finish(allow(error_response(405, "IPC requests must use POST")));
    return;
  }
  auto path = std::string_view(req.path);
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  auto command = percent_decode(path);
  if (command.empty()) {
    finish(allow(error_response(400, "IPC request names no command")));
    return;
  }

  Invoke invoke;
  invoke.command = std::move(command);
  invoke.app = this;
  invoke.webview = req.window;
  invoke.webview_label = req.window ? req.window->label() : std::string();
  invoke.origin = req.origin.value_or("");
  bool text = req.content_type && (req.content_type->starts_with("text/plain") ||
                                   req.content_type->starts_with("application/json"));
  if (text) {
    auto args = ipc::parse(std::string_view(reinterpret_cast<const char*>(req.body.data()), req.body.size()));
    if (!args) {
      finish(allow(error_response(400, "invalid IPC payload: " + args.error().text())));
      return;
    }
    invoke.body = std::move(*args);
  } else {
    invoke.body = std::move(req.body);
  }
  // Answers go back to the webview on the main thread, whichever thread answered.
  invoke.responder = Responder([this, finish = std::move(finish), allow](Reply reply) mutable {
    run_on_main([finish = std::move(finish), allow, reply = std::move(reply)]() mutable {
      switch (reply.kind) {
        case Reply::Kind::json:
          finish(allow(IpcResponse{.status = 200, .content_type = "application/json",
                                   .body = bytes_of(reply.json), .headers = {}}));
          break;
        case Reply::Kind::bytes:
          finish(allow(IpcResponse{.status = 200, .content_type = "application/octet-stream",
                                   .body = std::move(reply.bytes), .headers = {}}));
          break;
        case Reply::Kind::error:
          finish(allow(error_response(400, reply.error)));
          break;
      }
    });
  });
  dispatch(std::move(invoke));
}

void AppBase::dispatch(Invoke invoke) {
  const std::string& name = invoke.command;
  const bool is_plugin = std::string_view(name).starts_with(plugin_prefix);
  const bool local = is_local_origin(invoke.origin);
  if (is_plugin || !local || context_.permissions.resolved.check_own_commands) {
    context::CallerOrigin caller{.local = local, .url = invoke.origin};
    if (context_.permissions.check(name, invoke.webview_label, invoke.webview_label, caller).empty()) {
      invoke.responder.reject("Command " + name + " not allowed by ACL");
      return;
    }
  }
  if (is_plugin) {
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
