// Tessel, the window shell: the application interface that commands, handlers and
// plugins use. It names no GTK type; the GTK shell and the headless stand-in (for
// korvo-probe and the unit tests) both implement it.
#pragma once

#include "context/context.hpp"
#include "runtime/runtime.hpp"
#include "shell/state.hpp"
#include "url/url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvo::shell {

// An error of the window shell; its display form is `message`.
struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

// A cookie as the webview's store holds it.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  std::optional<std::int64_t> expires;  // seconds since the epoch; none: a session cookie
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "", "Lax", "Strict" or "None"
};

// The same cookie for a store, as a browser's store deletes it: name and path equal, and
// domains equal without a leading dot and without regard to ASCII case.
bool same_cookie(const Cookie& a, const Cookie& b);

// What a page can read about a window; sizes and positions in physical pixels.
struct WindowInfo {
  std::string title;
  int inner_width = 0, inner_height = 0;
  int outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0;
  int outer_x = 0, outer_y = 0;
  double scale_factor = 1.0;
  bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool enabled = true, always_on_top = false;
  std::string theme = "light";  // "light" or "dark"
};

struct MonitorInfo {
  std::string name;
  int width = 0, height = 0, x = 0, y = 0;
  double scale_factor = 1.0;
};

// One webview window. Every operation must be called on the main thread, which debug
// builds check; tasks hop there with App::on_main or App::on_main_callback
// (document_generation alone may be read from any thread).
class Window {
public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // The webview's current address.
  virtual Result<std::string> url() const = 0;
  virtual Result<> navigate(const url::Url& target) = 0;
  virtual Result<> set_zoom(double factor) = 0;
  virtual double zoom() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual std::string title() const = 0;
  virtual Result<> set_title(std::string_view title) = 0;

  // Removes every kind of website data of the webview's store, of every age.
  virtual Result<> clear_all_browsing_data() = 0;

  // Every cookie of the webview's store; the answer comes on the main thread.
  virtual void all_cookies(std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  // Sets a cookie, or deletes the cookie of that name, domain and path. The store works
  // on its own time: `done` comes on the main thread once the change is in the store, so
  // that a listing asked for after it sees the change.
  virtual void set_cookie(const Cookie& cookie, std::function<void(Result<>)> done) = 0;
  virtual void delete_cookie(const Cookie& cookie, std::function<void(Result<>)> done) = 0;

  // Runs a script in the page's main frame without waiting for it (events, channels).
  virtual void run_script(std::string script) = 0;

  // Counts documents: moves on every time a new document starts to load in the main
  // frame, so that what belonged to a page can be refused once it is gone.
  virtual std::uint64_t document_generation() const = 0;

  virtual WindowInfo info() const = 0;
  virtual Result<> toggle_maximize() = 0;
  // The monitor the window is on, and every monitor.
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::pair<int, int> cursor_position() const = 0;
};

// A file-open dialog as the page asks for it.
struct OpenDialog {
  std::string title;
  std::string default_path;
  bool directory = false;  // pick folders instead of files
  bool multiple = false;
};

// A message dialog as the page asks for it.
struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind;                  // "info", "warning" or "error"
  std::vector<std::string> buttons;  // labels, the first the default
};

// What a window is built with.
struct WindowSpec {
  std::string label;
  std::string url;  // a page path inside the embedded page ("index.html") or an absolute URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool drag_drop = true;                  // the shell's own handling of dropped files
  std::vector<std::string> init_scripts;  // main frame only, in order, before the page's scripts
  // Asked before the webview navigates: true allows.
  std::function<bool(const url::Url&)> on_navigation;
  // Asked when the page wants a new window, with the address it asked for, which need not
  // parse; a window is never granted.
  std::function<void(std::string_view requested)> on_new_window;
};

enum class PageLoadKind { started, finished };

struct PageLoad {
  std::string url;
  PageLoadKind kind = PageLoadKind::started;
};

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, resized, moved };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  // A close-request handler sets this to keep the window open.
  bool prevent_close = false;
};

class App;
class Plugin;
class Desktop;

// An entry of the application's menu or of the tray menu: a plain item that names
// itself by `id` in the menu event, a separator, or a submenu holding `items`.
struct MenuItem {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  // Modifiers and one key joined by "+" ("CmdOrCtrl+Shift+="); see shell/accelerator.hpp.
  std::optional<std::string> accelerator;
  bool enabled = true;
  std::vector<MenuItem> items;

  static MenuItem entry(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt) {
    return MenuItem{Kind::item, std::move(id), std::move(text), std::move(accelerator), true, {}};
  }
  static MenuItem separator() { return MenuItem{Kind::separator, {}, {}, std::nullopt, true, {}}; }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    return MenuItem{Kind::submenu, {}, std::move(text), std::nullopt, true, std::move(items)};
  }
};

// What the mouse did on the tray icon; button and state describe clicks only.
enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
};

// Menu events name the chosen item's id. Both kinds of handler run on the main thread.
using MenuEventHandler = std::function<void(App&, std::string_view id)>;
using TrayIconHandler = std::function<void(App&, const TrayIconEvent&)>;

// The tray icon as the program asks for it.
struct TraySpec {
  std::string id;
  std::optional<context::Icon> icon;  // none: the icon is left unset
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  // Receives every menu event of the application, not only the tray menu's.
  MenuEventHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

namespace detail {
template <class T>
struct MainAnswer {
  using type = Result<T>;
};
template <class U>
struct MainAnswer<Result<U>> {
  using type = Result<U>;
};
}  // namespace detail

// What App::on_main_callback resumes with: `T` as a Result.
template <class T>
using MainAnswer = typename detail::MainAnswer<T>::type;

// The error of a main-thread callback that was dropped without being called.
inline constexpr std::string_view unanswered_main_call = "the main thread dropped the call without an answer";

class App {
public:
  virtual ~App() = default;

  // A state object registered by type before the application was built. Asking for a
  // type that was never registered is a programming error and stops the process.
  template <class T>
  T& state() const {
    return states().get<T>();
  }
  virtual const StateRegistry& states() const = 0;

  virtual const context::AppContext& context() const = 0;
  virtual runtime::Runtime& runtime() = 0;

  // Windows; main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  // Sends an event to every listener of every page; `payload_json` is serialised JSON.
  // Safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The same, to the listeners of one webview only.
  virtual void emit_to(std::string_view webview, std::string_view event, std::string payload_json) = 0;

  // Adds a listener of an application event inside the program: every later emit of
  // `event` calls it on the main thread with the payload. Safe from any thread.
  virtual void listen(std::string event, std::function<void(std::string_view payload_json)> listener) = 0;

  // A plugin registered on the builder, by name; null when there is none.
  virtual Plugin* plugin(std::string_view name) const = 0;
  // The desktop session's services (single instance, URL scheme handlers); null where
  // there is no desktop.
  virtual Desktop* desktop() { return nullptr; }

  // Runs `fn` on the main thread, later. Safe from any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Whether work posted with run_on_main has yet to start; work done on the main thread
  // at once, instead of posted, overtakes none of it when this is false. Answers true
  // where it cannot tell.
  virtual bool main_work_waiting() const { return true; }

  // A hop to the main thread for a task: runs `fn` there and resumes the awaiting task,
  // on its own executor, with what `fn` returned (nothing for a void `fn`). No thread
  // waits meanwhile: the task is suspended while the main thread works. On the main
  // thread itself `fn` runs at once and the task goes on without suspending. Should the
  // main loop stop for good before it ran `fn`, the task is never resumed and goes with
  // the run-time.
  //   auto asking = app.on_main([&app] { return app.window("main")->url(); });
  //   auto url = co_await std::move(asking);
  template <class F>
  runtime::Task<std::invoke_result_t<F>> on_main(F fn);

  // The same for a callback API of the main thread (the webview's cookie store): `start`
  // runs on the main thread with a completion `done`, callable as `done(T)` (`done()` for
  // T = void) and convertible to std::function<void(T)>, and the task resumes with the
  // first value given to `done`; later calls are ignored. The task gets a Result: a T
  // that is a Result already comes as it is, any other value wrapped. When every copy of
  // `done` is destroyed without a call (the API dropped its callback), the task resumes
  // with Error{`unanswered_main_call`} instead of waiting forever.
  //   auto asking = app.on_main_callback<Result<std::vector<Cookie>>>(
  //       [w](auto done) { w->all_cookies(std::move(done)); });
  //   Result<std::vector<Cookie>> cookies = co_await std::move(asking);
  template <class T, class Start>
  runtime::Task<MainAnswer<T>> on_main_callback(Start start);

  // Ends the application with `status`.
  virtual void exit(int status) = 0;

  // Opens `url` with the desktop's default handler for the scheme of its parsed form (the
  // system browser for web addresses), handing the handler the text unchanged; no shell
  // is involved. A text that does not parse fails with "invalid URL: {}".
  virtual Result<> open_url(const std::string& url) = 0;

  // The application's menu, shown as the menu bar of every window with its accelerators.
  virtual Result<> set_menu(std::vector<MenuItem> menu) = 0;
  // Adds a handler of every menu event of the application, after the handlers before it.
  virtual void on_menu_event(MenuEventHandler handler) = 0;
  // Builds the tray icon; it stays for the life of the process. Where the desktop offers
  // no way to show one, this fails.
  virtual Result<> create_tray(TraySpec spec) = 0;

  // Shows a message dialog without blocking; `done` gets the chosen button's label, or
  // none when the dialog was dismissed.
  virtual void show_message(MessageDialog dialog, std::function<void(std::optional<std::string>)> done) = 0;
  // Shows a file-open dialog without blocking; `done` gets the chosen paths, none when the
  // dialog was dismissed.
  virtual void show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) = 0;

  // The application's resource folder (licences, the carried tool).
  virtual Result<std::filesystem::path> resource_dir() const = 0;
};

}  // namespace korvo::shell

#include "shell/main_hop.hpp"
