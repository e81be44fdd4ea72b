/*
 * Provides the in-memory shell. HeadlessWindow keeps each request in plain fields, and its
 * mutating calls fail with the `failing` text when that is set. HeadlessApp keeps main-thread work
 * in a mutex-guarded deque that only pump_until runs. Dialog answers come from the Options
 * callbacks but are delivered through that queue, so they arrive only while pumping. Menus and the
 * tray spec are stored so that choose_menu and click_tray can play the user's part.
 */
#include "shell/headless.hpp"

#include "shell/main_thread_check.hpp"

#include <algorithm>

namespace korvo::shell::headless {

namespace {

// The one monitor a headless window is on.
MonitorInfo stand_in_monitor() { return MonitorInfo{"stand-in", 1920, 1080, 0, 0, 1.0}; }

}  // namespace

// This is the shared early exit for the mutating calls. Plain reads such as url, zoom and title
// never consult `failing`.
Result<> HeadlessWindow::fail_if_failing() const {
  if (failing) {
    return std::unexpected(Error{*failing});
  }
  return {};
}

Result<std::string> HeadlessWindow::url() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return url_;
}

double HeadlessWindow::zoom() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return zoom_;
}

bool HeadlessWindow::is_visible() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return visible_;
}

std::string HeadlessWindow::title() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return title_;
}

void HeadlessWindow::run_script(std::string script) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  scripts_.push_back(std::move(script));
}

std::optional<MonitorInfo> HeadlessWindow::current_monitor() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return stand_in_monitor();
}

std::vector<MonitorInfo> HeadlessWindow::monitors() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return {stand_in_monitor()};
}

std::pair<int, int> HeadlessWindow::cursor_position() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return {0, 0};
}

// On success the href is appended to `navigations`, becomes the URL, and bumps the generation so
// that document_generation changes as it would on a page load. On failure nothing is recorded.
Result<> HeadlessWindow::navigate(const url::Url& target) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  navigations.push_back(target.href());
  url_ = target.href();
  ++generation_;
  return {};
}

Result<> HeadlessWindow::set_zoom(double factor) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  zoom_ = factor;
  return {};
}

Result<> HeadlessWindow::show() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  visible_ = true;
  return {};
}

Result<> HeadlessWindow::hide() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  visible_ = false;
  return {};
}

Result<> HeadlessWindow::unminimize() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  minimized_ = false;
  return {};
}

Result<> HeadlessWindow::set_focus() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  focused_ = true;
  return {};
}

Result<> HeadlessWindow::set_title(std::string_view title) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  title_ = title;
  return {};
}

// Only the counter and the cookies are touched; navigations, scripts and the URL remain as they
// were.
Result<> HeadlessWindow::clear_all_browsing_data() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  ++clear_count;
  cookies.clear();
  return {};
}

// The sizes are fixed, with the outer height 30 above the inner one. Position, scale and the other
// flags are left at WindowInfo's defaults.
WindowInfo HeadlessWindow::info() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  WindowInfo i;
  i.title = title_;
  i.inner_width = 1400;
  i.inner_height = 900;
  i.outer_width = 1400;
  i.outer_height = 930;
  i.visible = visible_;
  i.focused = focused_;
  i.minimized = minimized_;
  i.maximized = maximized_;
  return i;
}

Result<> HeadlessWindow::toggle_maximize() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (auto r = fail_if_failing(); !r) {
    return r;
  }
  maximized_ = !maximized_;
  return {};
}

// The callback runs before this call returns, unlike the dialogs, which wait for pump_until.
void HeadlessWindow::all_cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (failing) {
    done(std::unexpected(Error{*failing}));
    return;
  }
  done(cookies);
}

void HeadlessWindow::set_cookie(const Cookie& cookie, std::function<void(Result<>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (failing) {
    done(std::unexpected(Error{*failing}));
    return;
  }
  // A cookie with the same name, domain and path is replaced, and the new one goes to the end.
  // Setting "a" twice therefore leaves a single "a".
  std::erase_if(cookies, [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  cookies.push_back(cookie);
  done({});
}

void HeadlessWindow::delete_cookie(const Cookie& cookie, std::function<void(Result<>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (failing) {
    done(std::unexpected(Error{*failing}));
    return;
  }
  // The match here is decided by same_cookie, not by the three fields that set_cookie compares.
  std::erase_if(cookies, [&](const Cookie& c) { return same_cookie(c, cookie); });
  done({});
}

// A default runtime is made when none is passed. The thread that constructs the app counts as its
// main thread.
HeadlessApp::HeadlessApp(Builder&& builder, context::AppContext context, Options options,
                         std::unique_ptr<runtime::Runtime> rt)
    : AppBase(std::move(builder), std::move(context), rt ? std::move(rt) : std::make_unique<runtime::Runtime>()),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessApp::~HeadlessApp() { runtime().shutdown(); }

Result<std::shared_ptr<Window>> HeadlessApp::create_window(WindowSpec spec) {
  std::string address = spec.url;
  if (auto absolute = url::Url::parse(address); !absolute) {
    auto base = url::Url::parse("shell://localhost/");
    if (auto joined = base->join(address)) {
      address = joined->href();
    }
  }
  auto w = add_window(spec.label, address);
  if (auto titled = w->set_title(spec.title); !titled) {
    return std::unexpected(titled.error());
  }
  return w;
}

std::shared_ptr<HeadlessWindow> HeadlessApp::add_window(std::string label, std::string url) {
  auto w = std::make_shared<HeadlessWindow>(std::move(label), std::move(url));
  register_window(w);
  return w;
}

// The test hook sees each event before AppBase delivers it to the pages.
void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  if (options_.on_event) {
    options_.on_event(event, payload_json);
  }
  AppBase::emit(event, std::move(payload_json));
}

// This may be called from any thread. The notify wakes a pump_until that is waiting for work.
void HeadlessApp::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

bool HeadlessApp::main_work_waiting() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

// pump_until does not check the status itself; the loop ends only when a `done` that reads
// exit_status holds, or when the deadline passes.
void HeadlessApp::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
  }
  wake_.notify_all();
}

std::optional<int> HeadlessApp::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

Result<std::filesystem::path> HeadlessApp::resource_dir() const {
  if (options_.resource_dir.empty()) {
    return std::unexpected(Error{"unknown path"});
  }
  return options_.resource_dir;
}

// The URL is parsed before `open_fails` is consulted, so a malformed URL reports the parse error
// even when failure is forced. A call that fails adds nothing to `opened`.
Result<> HeadlessApp::open_url(const std::string& url) {
  if (auto parsed = url::Url::parse(url); !parsed) {
    return std::unexpected(Error{"invalid URL: " + parsed.error().message()});
  }
  if (open_fails) {
    return std::unexpected(Error{*open_fails});
  }
  opened.push_back(url);
  return {};
}

// The answer is chosen at once but delivered through the queue. With buttons {"OK", "Cancel"} and
// no answer_dialog, "OK" arrives; with no buttons, nullopt arrives.
void HeadlessApp::show_message(MessageDialog dialog, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  if (options_.answer_dialog) {
    answer = options_.answer_dialog(dialog);
  } else if (!dialog.buttons.empty()) {
    answer = dialog.buttons.front();
  }
  run_on_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void HeadlessApp::show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) {
  std::vector<std::string> chosen = options_.answer_open ? options_.answer_open(dialog) : std::vector<std::string>();
  run_on_main([done = std::move(done), chosen = std::move(chosen)] { done(chosen); });
}

Result<> HeadlessApp::set_menu(std::vector<MenuItem> items) {
  menu = std::move(items);
  return {};
}

// The tray's handlers are registered before the spec is stored, so choose_menu can then search the
// tray menu.
Result<> HeadlessApp::create_tray(TraySpec spec) {
  add_tray_handlers(spec);
  tray = std::move(spec);
  return {};
}

namespace {
// The search is recursive and depth-first. Only entries of Kind::item match by id, but the
// children of every entry are searched.
bool holds_item(const std::vector<MenuItem>& items, std::string_view id) {
  return std::any_of(items.begin(), items.end(), [&](const MenuItem& item) {
    return (item.kind == MenuItem::Kind::item && item.id == id) || holds_item(item.items, id);
  });
}
}  // namespace

bool HeadlessApp::choose_menu(std::string_view id) {
  if (!holds_item(menu, id) && !(tray && holds_item(tray->menu, id))) {
    return false;
  }
  menu_event(id);
  return true;
}

// Only single clicks are sent, and never the double-click kind.
void HeadlessApp::click_tray(MouseButton button) {
  for (auto state : {ButtonState::pressed, ButtonState::released}) {
    tray_icon_event(TrayIconEvent{TrayEventKind::click, button, state});
  }
}

// Queued jobs always run before `done` is consulted, so `done` is checked only while the queue is
// empty. Both `done` and each job run without the lock, so they may call run_on_main without
// deadlocking.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (!queue_.empty()) {
          job = std::move(queue_.front());
          queue_.pop_front();
          break;
        }
        lock.unlock();
        bool finished = done();
        lock.lock();
        if (finished) {
          return true;
        }
        // Work queued while `done` was running is taken before waiting, so a wake-up that has
        // already happened is not missed.
        if (!queue_.empty()) {
          continue;
        }
        // A wait can end through run_on_main, exit or a spurious wake, and the loop then re-checks
        // everything. Once the deadline passes with an empty queue, `done` decides the result one
        // last time.
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) {
          lock.unlock();
          return done();
        }
      }
    }
    job();
  }
}

}  // namespace korvo::shell::headless
