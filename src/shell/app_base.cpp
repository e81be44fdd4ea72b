/*
 * The application core that the backends build on. The constructor takes the builder's state
 * objects, handlers and plugins, and puts the shell's core modules ahead of the program's plugins.
 * The backends then call in for window registration, setup, page loads, and window, menu and tray
 * events. An emitted event reaches two audiences: native listeners added with listen, which run
 * together on the main thread, and page listeners from the event hub, which are reached by running
 * a script in each target webview.
 */
#include "shell/app_base.hpp"

#include "shell/core_modules.hpp"
#include "shell/json_text.hpp"
#include "shell/scripts.hpp"

#include <cstdio>

namespace korvo::shell {
// An origin is local only when it parses as a URL whose scheme is "shell"; an origin that does not
// parse is not local.
bool is_local_origin(std::string_view origin) {
  auto parsed = url::Url::parse(origin);
  return parsed && parsed->scheme() == "shell";
}

// When run_command gives false for the command, it is rejected by name, so a command without a row
// still gets an answer.
void Plugin::handle(std::string_view command, Invoke invoke) {
  if (!run_command(commands(), command, invoke)) {
    invoke.responder.reject("Command " + std::string(command) + " not found");
  }
}

// The core modules are placed first and the builder's plugins are appended after them in the order
// they were added, so plugin() finds a core module before a program plugin of the same name.
AppBase::AppBase(Builder&& builder, context::AppContext context, std::unique_ptr<runtime::Runtime> rt)
    : states_(std::move(builder.states_)),
      context_(std::move(context)),
      runtime_(std::move(rt)),
      plugins_(core_modules()),
      window_event_(std::move(builder.window_event_)),
      invoke_(std::move(builder.invoke_)),
      page_load_(std::move(builder.page_load_)),
      setup_(std::move(builder.setup_)) {
  for (auto& p : builder.plugins_) {
    plugins_.push_back(std::move(p));
  }
  // Each feeder of the registered state objects is handed to the runtime once, at construction.
  for (const auto& f : states_.feeders()) {
    runtime_->add_feeder(f);
  }
  if (context_.assets) {
    context_.assets->setup();
  }
}

AppBase::~AppBase() = default;

// Gives null for an unknown label; the map's std::less<> lets a string_view be looked up without
// building a string.
std::shared_ptr<Window> AppBase::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppBase::register_window(std::shared_ptr<Window> w) {
  // The label is read before the pointer is moved into the map, and a window with a label already
  // present replaces the earlier one.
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

// The order is fixed: frame guard, bridge script, the page-API scripts only when the config
// enables them, then each plugin's non-empty script in plugin order.
std::vector<std::string> AppBase::page_scripts() const {
  std::vector<std::string> scripts{std::string(scripts::frame_guard), std::string(scripts::ipc_bodies)};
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
  // A newly started load drops the page listeners of this webview, so the previous page's listener
  // ids get no more events.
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
  // The handlers are copied for the same reason as in menu_event, so a handler that adds another
  // cannot break the walk.
  auto handlers = tray_icon_handlers_;
  for (const auto& h : handlers) {
    h(*this, event);
  }
}

void AppBase::emit(std::string_view event, std::string payload_json) {
  // Matching listeners are copied as shared pointers under the lock, so they run without it. The
  // payload is copied for them because payload_json is moved into deliver afterwards.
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

// Nothing removes entries, and a listener registered twice for one event runs twice.
void AppBase::listen(std::string event, std::function<void(std::string_view)> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::make_shared<Listener>(std::move(listener)));
}

void AppBase::emit_to(std::string_view webview, std::string_view event, std::string payload_json) {
  // An empty webview label delivers nothing, silently.
  if (webview.empty()) {
    return;
  }
  deliver(events_.targets(event, webview), event, std::move(payload_json));
}

void AppBase::deliver(std::vector<EventHub::Target> targets, std::string_view event, std::string payload_json) {
  if (targets.empty()) {
    return;
  }
  // The scripts differ only in the listener's id, so the text around it, the payload
  // included, is built once.
  std::string before_id =
      "window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.event({\"event\":" + json_string(event) + ",\"id\":";
  // For example, event "saved" with payload {"ok":true} and listener id 7 gives the script ending
  // {"event":"saved","id":7,"payload":{"ok":true}}).
  std::string after_id = ",\"payload\":" + std::move(payload_json) + "})";
  run_on_main([this, targets = std::move(targets), before_id = std::move(before_id), after_id = std::move(after_id)] {
    for (const auto& t : targets) {
      // Windows are looked up when the task runs on the main thread, so a target webview that is
      // gone by then is skipped.
      auto w = window(t.webview);
      if (!w) {
        continue;
      }
      for (auto id : t.listeners) {
        std::string script = before_id;
        script += std::to_string(id);
        script += after_id;
        w->run_script(std::move(script));
      }
    }
  });
}

}  // namespace korvo::shell
