// The headless stand-in of the window shell: the same application interface, command
// bridge and permission check, with webviews that only remember what was asked of them.
// korvo-probe and the unit tests drive the program's commands through it.
#pragma once

#include "shell/app_base.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace korvo::shell::headless {

class HeadlessWindow final : public Window {
public:
  // The thread that builds the window is its main thread.
  HeadlessWindow(std::string label, std::string url)
      : label_(std::move(label)), url_(std::move(url)), main_thread_(std::this_thread::get_id()) {}

  const std::string& label() const override { return label_; }
  Result<std::string> url() const override;
  Result<> navigate(const url::Url& target) override;
  Result<> set_zoom(double factor) override;
  double zoom() const override;
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  bool is_visible() const override;
  std::string title() const override;
  Result<> set_title(std::string_view title) override;
  Result<> clear_all_browsing_data() override;
  void all_cookies(std::function<void(Result<std::vector<Cookie>>)> done) override;
  void set_cookie(const Cookie& cookie, std::function<void(Result<>)> done) override;
  void delete_cookie(const Cookie& cookie, std::function<void(Result<>)> done) override;
  void run_script(std::string script) override;
  std::uint64_t document_generation() const override { return generation_; }
  WindowInfo info() const override;
  Result<> toggle_maximize() override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::pair<int, int> cursor_position() const override;

  // What tests look at and set up.
  std::vector<std::string> navigations;
  std::vector<Cookie> cookies;
  int clear_count = 0;
  // When set, every operation fails with this text (to test the callers' failure paths).
  std::optional<std::string> failing;
  const std::vector<std::string>& scripts() const { return scripts_; }
  void new_document() { ++generation_; }

private:
  Result<> fail_if_failing() const;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  std::string label_;
  std::string url_;
  std::string title_;
  double zoom_ = 1.0;
  bool visible_ = true;
  bool minimized_ = false;
  bool focused_ = false;
  bool maximized_ = false;
  std::atomic<std::uint64_t> generation_{1};
  std::vector<std::string> scripts_;
  std::thread::id main_thread_;
};

struct Options {
  // Sees every event the application emits, whether or not a page listens.
  std::function<void(std::string_view event, std::string_view payload_json)> on_event;
  // Answers message dialogs; none dismisses them. Without it, the first button is chosen.
  std::function<std::optional<std::string>(const MessageDialog&)> answer_dialog;
  // Answers file-open dialogs; without it they are dismissed.
  std::function<std::vector<std::string>(const OpenDialog&)> answer_open;
  std::filesystem::path resource_dir;
};

class HeadlessApp final : public AppBase {
public:
  HeadlessApp(Builder&& builder, context::AppContext context, Options options,
              std::unique_ptr<runtime::Runtime> rt = nullptr);
  ~HeadlessApp() override;

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool main_work_waiting() const override;
  void exit(int status) override;
  Result<std::filesystem::path> resource_dir() const override;
  Result<> open_url(const std::string& url) override;
  void show_message(MessageDialog dialog, std::function<void(std::optional<std::string>)> done) override;
  void show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  Result<> set_menu(std::vector<MenuItem> items) override;
  Result<> create_tray(TraySpec spec) override;

  // The application's menu and the tray as they were built (the tray's handlers are
  // taken out of its spec).
  std::vector<MenuItem> menu;
  std::optional<TraySpec> tray;
  // As the user chooses the item `id` of the application's menu or the tray menu; false
  // when no item has that id.
  bool choose_menu(std::string_view id);
  // As the user clicks the tray icon: the press, then the release.
  void click_tray(MouseButton button);

  // What open_url was asked to open; set `open_fails` to make it fail with that text.
  std::vector<std::string> opened;
  std::optional<std::string> open_fails;

  // Adds a webview window at `url` without a setup step (what korvo-probe calls from).
  std::shared_ptr<HeadlessWindow> add_window(std::string label, std::string url);
  // Runs the setup step as the GTK shell would once its loop is ready.
  void start() { run_setup(); }

  // Runs main-thread work on the calling thread, which becomes the main thread, until
  // `done` holds or the deadline passes; true when `done` held.
  bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  std::optional<int> exit_status() const;

private:
  Options options_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_status_;
};

}  // namespace korvo::shell::headless
