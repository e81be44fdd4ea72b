// The window shell's own command modules: events, application, window, webview and
// paths, served as far as a page uses them.
#include "shell/core_modules.hpp"

#include "base/folders.hpp"

#include "shell/args.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <cstdlib>
#include <filesystem>

namespace korvo::shell {
namespace {

namespace codec = ipc::codec;

// A coordinate: any JSON number.
struct F64 {
  using type = double;
  static constexpr std::string_view expected = "f64";
  template <class In>
  static ipc::Result<type> read(In in) {
    auto n = in.number(expected);
    if (!n) {
      return ipc::fail(n.error());
    }
    switch (n->cls) {
    case ipc::Number::Class::unsigned_integer: return static_cast<double>(n->u);
    case ipc::Number::Class::signed_integer: return static_cast<double>(n->i);
    case ipc::Number::Class::floating: break;
    }
    return n->f;
  }
};

using StringList = codec::List<codec::Text>;

std::string json_of(const std::function<void(ipc::Writer&)>& write) {
  std::string out;
  ipc::Writer w(out);
  write(w);
  return out;
}

std::string json_bool(bool v) { return v ? "true" : "false"; }
std::string json_text(std::string_view v) {
  return json_of([&](ipc::Writer& w) { w.string(v); });
}

// Answers null, or the window shell's error.
void answer_null(const Invoke& invoke, const Result<>& result) {
  if (result) {
    invoke.responder.resolve_json("null");
  } else {
    invoke.responder.reject(result.error().message);
  }
}

class EventModule final : public Plugin {
public:
  explicit EventModule(EventHub& hub) : hub_(hub) {}
  std::string_view name() const override { return "event"; }

  void handle(std::string_view command, Invoke invoke) override {
    Args args(invoke, command);
    if (command == "listen") {
      auto name = event(args, command);
      auto id = args.required<codec::U32>("handler");
      if (!args.rejected()) {
        hub_.listen(invoke.webview_label, *name, *id);
        invoke.responder.resolve_json(std::to_string(*id));
      }
    } else if (command == "unlisten") {
      auto name = event(args, command);
      auto id = args.required<codec::U32>("eventId");
      if (!args.rejected()) {
        hub_.unlisten(invoke.webview_label, *id);
        invoke.responder.resolve_json("null");
      }
    } else if (command == "emit" || command == "emit_to") {
      auto target = command == "emit_to" ? args.required<codec::Text>("target") : std::string();
      auto name = event(args, command);
      auto payload = args.optional<codec::Any>("payload");
      if (args.rejected()) {
        return;
      }
      std::string json = payload ? json_of([&](ipc::Writer& w) { w.value(*payload); }) : "null";
      if (target->empty()) {
        invoke.app->emit(*name, std::move(json));
      } else {
        invoke.app->emit_to(*target, *name, std::move(json));
      }
      invoke.responder.resolve_json("null");
    } else {
      Plugin::handle(command, std::move(invoke));
    }
  }

private:
  // The event name, which may hold only the characters a listener's name can.
  static std::optional<std::string> event(Args& args, std::string_view command) {
    auto name = args.required<codec::Text>("event");
    if (name && !valid_event_name(*name)) {
      return args.fail(invalid_args(command, "event",
                                    "Event name must include only alphanumeric characters, `-`, `/`, `:` "
                                    "and `_`."));
    }
    return name;
  }

  EventHub& hub_;
};

class AppModule final : public Plugin {
public:
  std::string_view name() const override { return "app"; }

  void handle(std::string_view command, Invoke invoke) override {
    const auto& ctx = invoke.app->context();
    if (command == "version") {
      invoke.responder.resolve_json(json_text(ctx.package_info.version.to_string()));
    } else if (command == "name") {
      invoke.responder.resolve_json(json_text(ctx.package_info.name));
    } else if (command == "tessel_version") {
      invoke.responder.resolve_json(json_text(SHELL_VERSION));
    } else if (command == "identifier") {
      invoke.responder.resolve_json(json_text(ctx.config.identifier));
    } else if (command == "bundle_type") {
      invoke.responder.resolve_json(json_text(ctx.config.bundle_type));
    } else if (command == "supports_multiple_windows") {
      // The program never opens a second window.
      invoke.responder.resolve_json("false");
    } else if (command == "register_listener" || command == "remove_listener") {
      invoke.responder.resolve_json("null");
    } else {
      Plugin::handle(command, std::move(invoke));
    }
  }
};

void write_monitor(ipc::Writer& w, const MonitorInfo& m) {
  w.begin_object();
  w.key("name");
  w.string(m.name);
  w.key("size");
  w.begin_object();
  w.key("width");
  w.signed_integer(m.width);
  w.key("height");
  w.signed_integer(m.height);
  w.end_object();
  w.key("position");
  w.begin_object();
  w.key("x");
  w.signed_integer(m.x);
  w.key("y");
  w.signed_integer(m.y);
  w.end_object();
  w.key("scaleFactor");
  w.floating(m.scale_factor);
  w.end_object();
}

std::string pair_json(std::string_view a, int x, std::string_view b, int y) {
  return json_of([&](ipc::Writer& w) {
    w.begin_object();
    w.key(a);
    w.signed_integer(x);
    w.key(b);
    w.signed_integer(y);
    w.end_object();
  });
}

class WindowModule final : public Plugin {
public:
  std::string_view name() const override { return "window"; }

  void handle(std::string_view command, Invoke invoke) override {
    Args args(invoke, command);
    auto label = args.optional<codec::Text>("label");
    if (args.rejected()) {
      return;
    }
    if (command == "get_all_windows") {
      invoke.responder.resolve_json(json_of([&](ipc::Writer& w) {
        w.begin_array();
        if (invoke.app->window("main")) {
          w.string("main");
        }
        w.end_array();
      }));
      return;
    }
    auto window = invoke.app->window(label.value_or(invoke.webview_label));
    if (!window) {
      invoke.responder.reject("window not found");
      return;
    }
    if (command == "set_title") {
      auto title = args.required<codec::Text>("value");
      if (!args.rejected()) {
        answer_null(invoke, window->set_title(*title));
      }
      return;
    }
    if (command == "internal_toggle_maximize") {
      answer_null(invoke, window->toggle_maximize());
      return;
    }
    if (command == "monitor_from_point") {
      auto x = args.required<F64>("x");
      auto y = args.required<F64>("y");
      if (args.rejected()) {
        return;
      }
      std::string out = "null";
      for (const auto& m : window->monitors()) {
        if (*x >= m.x && *x < m.x + m.width && *y >= m.y && *y < m.y + m.height) {
          out = json_of([&](ipc::Writer& w) { write_monitor(w, m); });
          break;
        }
      }
      invoke.responder.resolve_json(out);
      return;
    }
    if (command == "activity_name" || command == "scene_identifier") {
      invoke.responder.reject(std::string(command) + " is not available on this platform");
      return;
    }
    const WindowInfo i = window->info();
    std::string out;
    if (command == "title")
      out = json_text(i.title);
    else if (command == "is_visible")
      out = json_bool(i.visible);
    else if (command == "is_focused")
      out = json_bool(i.focused);
    else if (command == "is_minimized")
      out = json_bool(i.minimized);
    else if (command == "is_maximized")
      out = json_bool(i.maximized);
    else if (command == "is_fullscreen")
      out = json_bool(i.fullscreen);
    else if (command == "is_decorated")
      out = json_bool(i.decorated);
    else if (command == "is_resizable")
      out = json_bool(i.resizable);
    else if (command == "is_maximizable")
      out = json_bool(i.maximizable);
    else if (command == "is_minimizable")
      out = json_bool(i.minimizable);
    else if (command == "is_closable")
      out = json_bool(i.closable);
    else if (command == "is_enabled")
      out = json_bool(i.enabled);
    else if (command == "is_always_on_top")
      out = json_bool(i.always_on_top);
    else if (command == "inner_size")
      out = pair_json("width", i.inner_width, "height", i.inner_height);
    else if (command == "outer_size")
      out = pair_json("width", i.outer_width, "height", i.outer_height);
    else if (command == "inner_position")
      out = pair_json("x", i.inner_x, "y", i.inner_y);
    else if (command == "outer_position")
      out = pair_json("x", i.outer_x, "y", i.outer_y);
    else if (command == "scale_factor")
      out = json_of([&](ipc::Writer& w) { w.floating(i.scale_factor); });
    else if (command == "theme")
      out = json_text(i.theme);
    else if (command == "cursor_position") {
      auto [x, y] = window->cursor_position();
      out = pair_json("x", x, "y", y);
    } else if (command == "current_monitor" || command == "primary_monitor") {
      auto m = window->current_monitor();
      out = m ? json_of([&](ipc::Writer& w) { write_monitor(w, *m); }) : "null";
    } else if (command == "available_monitors") {
      out = json_of([&](ipc::Writer& w) {
        w.begin_array();
        for (const auto& m : window->monitors()) {
          write_monitor(w, m);
        }
        w.end_array();
      });
    } else {
      Plugin::handle(command, std::move(invoke));
      return;
    }
    invoke.responder.resolve_json(std::move(out));
  }
};

class WebviewModule final : public Plugin {
public:
  std::string_view name() const override { return "webview"; }

  void handle(std::string_view command, Invoke invoke) override {
    if (command == "get_all_webviews") {
      invoke.responder.resolve_json(invoke.app->window("main") ? R"([{"label":"main","windowLabel":"main"}])" : "[]");
      return;
    }
    if (command == "internal_toggle_devtools") {
      // Release builds carry no inspector.
      invoke.responder.resolve_json("null");
      return;
    }
    Args args(invoke, command);
    auto label = args.optional<codec::Text>("label");
    if (args.rejected()) {
      return;
    }
    auto window = invoke.app->window(label.value_or(invoke.webview_label));
    if (!window) {
      invoke.responder.reject("webview not found");
      return;
    }
    auto i = window->info();
    if (command == "webview_position") {
      // The webview fills its window.
      invoke.responder.resolve_json(pair_json("x", 0, "y", 0));
    } else if (command == "webview_size") {
      invoke.responder.resolve_json(pair_json("width", i.inner_width, "height", i.inner_height));
    } else {
      Plugin::handle(command, std::move(invoke));
    }
  }
};

class PathModule final : public Plugin {
public:
  std::string_view name() const override { return "path"; }

  void handle(std::string_view command, Invoke invoke) override {
    namespace fs = std::filesystem;
    auto answer = [&](const fs::path& p) { invoke.responder.resolve_json(json_text(p.string())); };
    Args args(invoke, command);
    if (command == "resolve_directory") {
      auto dir = args.required<codec::Text>("directory");
      auto sub = args.optional<codec::Text>("path");
      if (args.rejected()) {
        return;
      }
      auto base = base_directory(*invoke.app, *dir);
      if (!base) {
        invoke.responder.reject(base.error());
        return;
      }
      answer(sub ? *base / *sub : *base);
    } else if (command == "join" || command == "resolve") {
      auto parts = args.required<StringList>("paths");
      if (args.rejected()) {
        return;
      }
      fs::path p = command == "resolve" ? fs::current_path() : fs::path();
      for (const auto& part : *parts) {
        p /= part;
      }
      answer(p.lexically_normal());
    } else if (command == "normalize" || command == "dirname" || command == "extname" || command == "basename" ||
               command == "is_absolute") {
      auto text = args.required<codec::Text>("path");
      if (args.rejected()) {
        return;
      }
      fs::path p(*text);
      if (command == "normalize") {
        answer(p.lexically_normal());
      } else if (command == "dirname") {
        answer(p.parent_path());
      } else if (command == "extname") {
        invoke.responder.resolve_json(json_text(p.has_extension() ? p.extension().string().substr(1) : ""));
      } else if (command == "basename") {
        answer(p.filename());
      } else {
        invoke.responder.resolve_json(json_bool(p.is_absolute()));
      }
    } else {
      Plugin::handle(command, std::move(invoke));
    }
  }

private:
  static std::expected<std::filesystem::path, std::string> base_directory(const App& app, std::string_view name) {
    // Without a home folder the folders under it are unknown, never relative to the working
    // folder or the root.
    auto home = base::home_folder();
    auto env = [&home](const char* var, const char* fallback) -> std::expected<std::filesystem::path, std::string> {
      const char* v = std::getenv(var);
      if (v && *v == '/') {
        return v;
      }
      if (!home) {
        return std::unexpected("unknown path");
      }
      return *home / fallback;
    };
    const std::string id = app.context().config.identifier;
    auto app_folder = [&id](std::expected<std::filesystem::path, std::string> p) {
      if (p) {
        *p /= id;
      }
      return p;
    };
    if (name == "home") return env("HOME", "");
    if (name == "config") return env("XDG_CONFIG_HOME", ".config");
    if (name == "data") return env("XDG_DATA_HOME", ".local/share");
    if (name == "cache") return env("XDG_CACHE_HOME", ".cache");
    if (name == "temp") return std::filesystem::temp_directory_path();
    if (name == "appConfig") return app_folder(env("XDG_CONFIG_HOME", ".config"));
    if (name == "appData") return app_folder(env("XDG_DATA_HOME", ".local/share"));
    if (name == "appCache") return app_folder(env("XDG_CACHE_HOME", ".cache"));
    if (name == "resource") {
      auto r = app.resource_dir();
      if (!r) {
        return std::unexpected(r.error().message);
      }
      return *r;
    }
    return std::unexpected("unknown base directory `" + std::string(name) + "`");
  }
};

class ResourcesModule final : public Plugin {
public:
  std::string_view name() const override { return "resources"; }
  void handle(std::string_view command, Invoke invoke) override {
    if (command == "close") {
      // The shell hands out no resources, so there is never one to close.
      invoke.responder.resolve_json("null");
      return;
    }
    Plugin::handle(command, std::move(invoke));
  }
};

// Modules the table allows but the page never drives: the program builds its menus and
// tray natively.
class NativeOnlyModule final : public Plugin {
public:
  explicit NativeOnlyModule(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  void handle(std::string_view command, Invoke invoke) override {
    invoke.responder.reject("plugin:" + std::string(name_) + "|" + std::string(command) +
                            " is not available to pages in this application");
  }

private:
  std::string_view name_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_modules(EventHub& events) {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(std::make_unique<EventModule>(events));
  modules.push_back(std::make_unique<AppModule>());
  modules.push_back(std::make_unique<WindowModule>());
  modules.push_back(std::make_unique<WebviewModule>());
  modules.push_back(std::make_unique<PathModule>());
  modules.push_back(std::make_unique<ResourcesModule>());
  for (std::string_view name : {"image", "menu", "tray"}) {
    modules.push_back(std::make_unique<NativeOnlyModule>(name));
  }
  return modules;
}

}  // namespace korvo::shell
