// The window shell's own command modules: events, application, window, webview and
// paths, served as far as a page uses them.
#include "shell/core_modules.hpp"

#include "base/folders.hpp"

#include "shell/app_base.hpp"
#include "shell/args.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

namespace korvo::shell {
namespace {

namespace codec = ipc::codec;
namespace key = shell::key;

// A coordinate: any JSON number.
struct F64 {
  using type = double;
  static constexpr std::string_view expected = "f64";
  template <class In>
  static ipc::Result<type> read(In in) {
    // A value that is not a number fails with the reader's own error.
    auto n = in.number(expected);
    if (!n) {
      return ipc::fail(n.error());
    }
    // Integers are widened to double, so an unsigned value above 2^53 rounds, e.g.
    // 9007199254740993 becomes 9007199254740992; floating values pass through unchanged.
    switch (n->cls) {
    case ipc::Number::Class::unsigned_integer: return static_cast<double>(n->u);
    case ipc::Number::Class::signed_integer: return static_cast<double>(n->i);
    case ipc::Number::Class::floating: break;
    }
    return n->f;
  }
};

using StringList = codec::List<codec::Text>;

// The writer is built on `out`, so the text is complete only once `write` has returned.
std::string json_of(const std::function<void(ipc::Writer&)>& write) {
  std::string out;
  ipc::Writer w(out);
  write(w);
  return out;
}

// The JSON literals true and false as raw text, answered without further encoding.
RawJson json_bool(bool v) { return RawJson{v ? "true" : "false"}; }
RawJson json_text(std::string_view v) {
  // Escapes and quotes the text through the JSON writer, so a value holding quotes or backslashes
  // still gives a valid JSON string.
  return RawJson{json_of([&](ipc::Writer& w) { w.string(v); })};
}

using Answer = std::expected<RawJson, std::string>;
using Done = std::expected<void, std::string>;

// Answers null, or the window shell's error.
Done done(const Result<>& result) {
  // Only the error's message reaches the page; a success answers null through the arm.
  if (!result) {
    return std::unexpected(result.error().message);
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// event

// The page listeners live in the application base, which built these modules.
EventHub& hub(App& app) { return static_cast<AppBase&>(app).events(); }

// The event name, which may hold only the characters a listener's name can.
struct event_key {
  static std::optional<std::string> read(Args& args) {
    auto name = args.required<codec::Text>("event");
    // Only a text that was read is checked for the allowed characters; a failed read keeps its own
    // error.
    if (name && !valid_event_name(*name)) {
      // The error is recorded in Args as the row's answer, and the row then skips its body.
      return args.fail(invalid_args(args.command(), "event",
                                    "Event name must include only alphanumeric characters, `-`, `/`, `:` "
                                    "and `_`."));
    }
    return name;
  }
  static std::string take(std::optional<std::string>& v) { return key::decoded(v); }
};

Answer listen(App& app, const Invoke& invoke, const std::string& event, std::uint32_t id) {
  // Listeners are keyed by the calling webview's label, and the page's handler id doubles as the
  // answer, so the page gets back the id it sent.
  hub(app).listen(invoke.webview_label, event, id);
  return RawJson{std::to_string(id)};
}

Done unlisten(App& app, const Invoke& invoke, const std::string& /*event*/, std::uint32_t id) {
  // Only the webview label and id select the listener to drop; the event name is decoded and
  // validated but not used.
  hub(app).unlisten(invoke.webview_label, id);
  return {};
}

// To every listener, or with a target to those of that webview only.
Done emit_to(App& app, const std::string& target, const std::string& event, const std::optional<ipc::Value>& payload) {
  // An absent or null payload is sent as the JSON null; any other value is written out again from
  // its decoded form.
  std::string json = payload ? json_of([&](ipc::Writer& w) { w.value(*payload); }) : "null";
  // An empty target broadcasts; `emit` passes one, and an `emit_to` call whose target is the empty
  // text broadcasts too.
  if (target.empty()) {
    app.emit(event, std::move(json));
  } else {
    app.emit_to(target, event, std::move(json));
  }
  return {};
}

Done emit(App& app, const std::string& event, const std::optional<ipc::Value>& payload) {
  return emit_to(app, {}, event, payload);
}

using payload_key = key::optional<"payload", codec::Any>;

// Keys are decoded in row order, so for `emit_to` a bad target is reported before a bad event
// name.
constexpr std::array event_commands{
    sync<"listen", listen, event_key, key::required<"handler", codec::U32>>(),
    sync<"unlisten", unlisten, event_key, key::required<"eventId", codec::U32>>(),
    sync<"emit", emit, event_key, payload_key>(),
    sync<"emit_to", emit_to, key::text<"target">, event_key, payload_key>(),
};

// ---------------------------------------------------------------------------------------
// app

Answer version(App& app) { return json_text(app.context().package_info.version.to_string()); }
Answer name(App& app) { return json_text(app.context().package_info.name); }
Answer shell_version() { return json_text(SHELL_VERSION); }
Answer identifier(App& app) { return json_text(app.context().config.identifier); }
Answer bundle_type(App& app) { return json_text(app.context().config.bundle_type); }
// The program never opens a second window.
Answer supports_multiple_windows() { return json_bool(false); }
// Listener registration from the page is acknowledged with null and nothing more; page listeners
// go through `listen` instead.
Done nothing() { return {}; }

// `tessel_version` answers the shell's own version, while `version` and `name` answer the packaged
// application's.
constexpr std::array app_commands{
    sync<"version", version>(),
    sync<"name", name>(),
    sync<"tessel_version", shell_version>(),
    sync<"identifier", identifier>(),
    sync<"bundle_type", bundle_type>(),
    sync<"supports_multiple_windows", supports_multiple_windows>(),
    sync<"register_listener", nothing>(),
    sync<"remove_listener", nothing>(),
};

// ---------------------------------------------------------------------------------------
// window and webview

void write_monitor(ipc::Writer& w, const MonitorInfo& m) {
  // Writes one monitor as {name, size:{width,height}, position:{x,y}, scaleFactor}, the shape both
  // monitor_json and available_monitors use.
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

RawJson monitor_json(const std::optional<MonitorInfo>& m) {
  // No monitor answers the JSON null rather than an error.
  return RawJson{m ? json_of([&](ipc::Writer& w) { write_monitor(w, *m); }) : "null"};
}

// Builds a two-key object with integer values, e.g. ("x", 3, "y", -4) gives {"x":3,"y":-4}.
RawJson pair_json(std::string_view a, int x, std::string_view b, int y) {
  return RawJson{json_of([&](ipc::Writer& w) {
    w.begin_object();
    w.key(a);
    w.signed_integer(x);
    w.key(b);
    w.signed_integer(y);
    w.end_object();
  })};
}

using WindowPtr = std::shared_ptr<Window>;

// The "label" key, then the window it names (the caller's own without one); `NotFound`
// refuses a label that names none.
template <Name NotFound>
struct target {
  static std::optional<WindowPtr> read(Args& args) {
    // An absent label falls back to the caller's own webview label; a label that is not text has
    // already failed the row.
    auto label = args.optional<codec::Text>("label");
    // Stops before any window lookup, so the label's own error stays the answer.
    if (args.failed()) {
      return std::nullopt;
    }
    const Invoke& invoke = args.invoke();
    auto window = invoke.app->window(label.value_or(invoke.webview_label));
    if (!window) {
      // The not-found text becomes the row's answer, so window and webview rows report different
      // messages for the same miss.
      return args.fail(std::string(NotFound.view()));
    }
    return window;
  }
  static WindowPtr take(std::optional<WindowPtr>& v) { return key::decoded(v); }
};
using window_key = target<"window not found">;
using webview_key = target<"webview not found">;

// A label is read, and must be text, though the answer does not depend on it.
Answer get_all_windows(App& app, const std::optional<std::string>& /*label*/) {
  // At most the single window labelled main is listed, otherwise an empty array.
  return RawJson{json_of([&](ipc::Writer& w) {
    w.begin_array();
    if (app.window("main")) {
      w.string("main");
    }
    w.end_array();
  })};
}

// Shell errors become the page's error text; success answers null.
Done set_title(const WindowPtr& window, const std::string& title) { return done(window->set_title(title)); }
Done toggle_maximize(const WindowPtr& window) { return done(window->toggle_maximize()); }

Answer monitor_from_point(const WindowPtr& window, double x, double y) {
  for (const auto& m : window->monitors()) {
    // Bounds are half-open: a monitor at x 0 and width 1920 contains x 1919.5 but not 1920, so a
    // point on a shared edge falls to the next monitor. The first match in list order wins, and no
    // match answers null.
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
      return monitor_json(m);
    }
  }
  return RawJson{"null"};
}

template <Name Command>
Answer not_on_this_platform(const WindowPtr& /*window*/) {
  // Always refused, with the command's name leading the message, e.g. "activity_name is not
  // available on this platform".
  return std::unexpected(std::string(Command.view()) + " is not available on this platform");
}

template <bool WindowInfo::* Flag>
Answer flag(const WindowPtr& window) {
  // Each is_* row instantiates this with a pointer to one WindowInfo flag, so one body serves all
  // twelve flag rows.
  return json_bool(window->info().*Flag);
}

template <int WindowInfo::* Width, int WindowInfo::* Height>
Answer size(const WindowPtr& window) {
  // Both values come from one info snapshot.
  auto i = window->info();
  return pair_json("width", i.*Width, "height", i.*Height);
}

template <int WindowInfo::* X, int WindowInfo::* Y>
Answer position(const WindowPtr& window) {
  auto i = window->info();
  return pair_json("x", i.*X, "y", i.*Y);
}

Answer title(const WindowPtr& window) { return json_text(window->info().title); }
Answer theme(const WindowPtr& window) { return json_text(window->info().theme); }
Answer scale_factor(const WindowPtr& window) {
  return RawJson{json_of([&](ipc::Writer& w) { w.floating(window->info().scale_factor); })};
}
Answer cursor_position(const WindowPtr& window) {
  // Answered as {x, y} integers.
  auto [x, y] = window->cursor_position();
  return pair_json("x", x, "y", y);
}
Answer current_monitor(const WindowPtr& window) { return monitor_json(window->current_monitor()); }
Answer available_monitors(const WindowPtr& window) {
  return RawJson{json_of([&](ipc::Writer& w) {
    w.begin_array();
    for (const auto& m : window->monitors()) {
      write_monitor(w, m);
    }
    w.end_array();
  })};
}

using I = WindowInfo;

// `primary_monitor` shares current_monitor's body, so both rows answer the same monitor.
constexpr std::array window_commands{
    sync<"get_all_windows", get_all_windows, key::optional_text<"label">>(),
    sync<"set_title", set_title, window_key, key::text<"value">>(),
    sync<"internal_toggle_maximize", toggle_maximize, window_key>(),
    sync<"monitor_from_point", monitor_from_point, window_key, key::required<"x", F64>, key::required<"y", F64>>(),
    sync<"activity_name", not_on_this_platform<"activity_name">, window_key>(),
    sync<"scene_identifier", not_on_this_platform<"scene_identifier">, window_key>(),
    sync<"title", title, window_key>(),
    sync<"is_visible", flag<&I::visible>, window_key>(),
    sync<"is_focused", flag<&I::focused>, window_key>(),
    sync<"is_minimized", flag<&I::minimized>, window_key>(),
    sync<"is_maximized", flag<&I::maximized>, window_key>(),
    sync<"is_fullscreen", flag<&I::fullscreen>, window_key>(),
    sync<"is_decorated", flag<&I::decorated>, window_key>(),
    sync<"is_resizable", flag<&I::resizable>, window_key>(),
    sync<"is_maximizable", flag<&I::maximizable>, window_key>(),
    sync<"is_minimizable", flag<&I::minimizable>, window_key>(),
    sync<"is_closable", flag<&I::closable>, window_key>(),
    sync<"is_enabled", flag<&I::enabled>, window_key>(),
    sync<"is_always_on_top", flag<&I::always_on_top>, window_key>(),
    sync<"inner_size", size<&I::inner_width, &I::inner_height>, window_key>(),
    sync<"outer_size", size<&I::outer_width, &I::outer_height>, window_key>(),
    sync<"inner_position", position<&I::inner_x, &I::inner_y>, window_key>(),
    sync<"outer_position", position<&I::outer_x, &I::outer_y>, window_key>(),
    sync<"scale_factor", scale_factor, window_key>(),
    sync<"theme", theme, window_key>(),
    sync<"cursor_position", cursor_position, window_key>(),
    sync<"current_monitor", current_monitor, window_key>(),
    sync<"primary_monitor", current_monitor, window_key>(),
    sync<"available_monitors", available_monitors, window_key>(),
};

Answer get_all_webviews(App& app) {
  // Either a fixed one-entry list pairing webview main with window main, or an empty list when
  // that window is absent.
  return RawJson{app.window("main") ? R"([{"label":"main","windowLabel":"main"}])" : "[]"};
}
// Release builds carry no inspector.
Done toggle_devtools() { return {}; }
// The webview fills its window.
Answer webview_position(const WindowPtr& /*webview*/) { return pair_json("x", 0, "y", 0); }

// `webview_size` reads the window's inner size, consistent with webview_position's zero origin.
constexpr std::array webview_commands{
    sync<"get_all_webviews", get_all_webviews>(),
    sync<"internal_toggle_devtools", toggle_devtools>(),
    sync<"webview_position", webview_position, webview_key>(),
    sync<"webview_size", size<&I::inner_width, &I::inner_height>, webview_key>(),
};

// ---------------------------------------------------------------------------------------
// path

namespace fs = std::filesystem;

// A path is answered as its native string form, JSON-escaped.
Answer path_json(const fs::path& p) { return json_text(p.string()); }

// The path module's home folder: HOME when it is absolute, else the user database's when
// that is absolute. An empty or relative one names no home: paths made from it would
// depend on the working folder.
std::optional<fs::path> absolute_home() {
  // Only an absolute HOME counts: HOME=relative/dir falls through to the user database entry, and
  // an empty one does too.
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return fs::path(home);
  }
  if (auto entry = base::user_database_home(); entry && entry->is_absolute()) {
    return entry;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> base_directory(const App& app, std::string_view name) {
  // Without a home folder the folders under it are unknown, never relative to the working
  // folder or the root.
  auto home = absolute_home();
  auto env = [&home](const char* var, const char* fallback) -> std::expected<fs::path, std::string> {
    const char* v = std::getenv(var);
    // An absolute variable wins outright; a relative one, such as XDG_CONFIG_HOME=cfg, is ignored
    // in favour of home plus the fallback.
    if (v && *v == '/') {
      return v;
    }
    // Without a home, the folder is unknown even though a fallback exists; only an absolute
    // variable can still answer.
    if (!home) {
      return std::unexpected("unknown path");
    }
    // E.g. with HOME /home/u and no XDG_DATA_HOME, `data` gives /home/u/.local/share.
    return *home / fallback;
  };
  const std::string id = app.context().config.identifier;
  auto app_folder = [&id](std::expected<fs::path, std::string> p) {
    if (p) {
      *p /= id;
    }
    return p;
  };
  // `home` passes an empty fallback, so it answers the home folder itself, and "unknown path" when
  // there is none.
  if (name == "home") return env("HOME", "");
  if (name == "config") return env("XDG_CONFIG_HOME", ".config");
  if (name == "data") return env("XDG_DATA_HOME", ".local/share");
  if (name == "cache") return env("XDG_CACHE_HOME", ".cache");
  // Temp comes from std::filesystem::temp_directory_path rather than from home, so it needs no
  // home folder.
  if (name == "temp") return fs::temp_directory_path();
  // App folders append the configured identifier to the base, e.g. <config>/<identifier>; a base
  // that failed stays failed.
  if (name == "appConfig") return app_folder(env("XDG_CONFIG_HOME", ".config"));
  if (name == "appData") return app_folder(env("XDG_DATA_HOME", ".local/share"));
  if (name == "appCache") return app_folder(env("XDG_CACHE_HOME", ".cache"));
  // The resource folder's failure is passed on as its message.
  if (name == "resource") {
    auto r = app.resource_dir();
    if (!r) {
      return std::unexpected(r.error().message);
    }
    return *r;
  }
  return std::unexpected("unknown base directory `" + std::string(name) + "`");
}

Answer resolve_directory(App& app, const std::string& dir, const std::optional<std::string>& sub) {
  auto base = base_directory(app, dir);
  if (!base) {
    return std::unexpected(base.error());
  }
  // The optional sub-path is joined with the path operator, so an absolute sub-path replaces the
  // base entirely.
  return path_json(sub ? *base / *sub : *base);
}

Answer joined(fs::path p, const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    p /= part;
  }
  // Parts are joined in order, then normalised lexically without touching the file system: ["a",
  // "../b", "c"] gives b/c.
  return path_json(p.lexically_normal());
}
Answer join(const std::vector<std::string>& parts) { return joined({}, parts); }
// resolve starts from the process's working folder, so relative parts become absolute against it;
// an absolute part restarts the path.
Answer resolve(const std::vector<std::string>& parts) { return joined(fs::current_path(), parts); }

Answer normalize(const std::string& p) { return path_json(fs::path(p).lexically_normal()); }
Answer dirname(const std::string& p) { return path_json(fs::path(p).parent_path()); }
Answer basename(const std::string& p) { return path_json(fs::path(p).filename()); }
Answer extname(const std::string& text) {
  fs::path p(text);
  // The extension without its dot: "a.tar.gz" gives "gz", while "file" and ".bashrc" give an empty
  // string.
  return json_text(p.has_extension() ? p.extension().string().substr(1) : "");
}
Answer is_absolute(const std::string& p) { return json_bool(fs::path(p).is_absolute()); }

using path_key = key::text<"path">;
using paths_key = key::required<"paths", StringList>;

constexpr std::array path_commands{
    sync<"resolve_directory", resolve_directory, key::text<"directory">, key::optional_text<"path">>(),
    sync<"join", join, paths_key>(),
    sync<"resolve", resolve, paths_key>(),
    sync<"normalize", normalize, path_key>(),
    sync<"dirname", dirname, path_key>(),
    sync<"extname", extname, path_key>(),
    sync<"basename", basename, path_key>(),
    sync<"is_absolute", is_absolute, path_key>(),
};

// ---------------------------------------------------------------------------------------
// resources

// The shell hands out no resources, so there is never one to close.
constexpr std::array resources_commands{
    sync<"close", nothing>(),
};

// ---------------------------------------------------------------------------------------
// image, menu, tray: modules the table allows but the page never drives; the program
// builds its menus and tray natively.

Done not_for_pages(const Invoke& invoke) {
  // Every refused row answers this error with the called command's name, e.g. "popup is not
  // available to pages in this application".
  return std::unexpected(invoke.command + " is not available to pages in this application");
}

template <Name... Names>
constexpr std::array<CommandArm, sizeof...(Names)> refused() {
  // One sync row per name, all with the same refusing body, in an array sized exactly to the name
  // count.
  return {sync<Names, not_for_pages>()...};
}

constexpr auto image_commands = refused<"from_bytes", "from_path", "new", "rgba", "size">();
constexpr auto menu_commands =
    refused<"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
            "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
            "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
            "text">();
constexpr auto tray_commands = refused<"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                       "set_temp_dir_path", "set_title", "set_tooltip", "set_visible">();

// A module that is nothing but its table.
class Module final : public Plugin {
public:
  // Holds only views: the names are literals and the tables are namespace-scope constants, so both
  // outlive every module.
  Module(std::string_view name, std::span<const CommandArm> commands) : name_(name), commands_(commands) {}
  std::string_view name() const override { return name_; }
  std::span<const CommandArm> commands() const override { return commands_; }

private:
  std::string_view name_;
  std::span<const CommandArm> commands_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  // One Module per table, in this order, each under the name paired with its table.
  for (auto [name, commands] : std::initializer_list<std::pair<std::string_view, std::span<const CommandArm>>>{
           {"event", event_commands},
           {"app", app_commands},
           {"window", window_commands},
           {"webview", webview_commands},
           {"path", path_commands},
           {"resources", resources_commands},
           {"image", image_commands},
           {"menu", menu_commands},
           {"tray", tray_commands},
       }) {
    modules.push_back(std::make_unique<Module>(name, commands));
  }
  return modules;
}

}  // namespace korvo::shell
