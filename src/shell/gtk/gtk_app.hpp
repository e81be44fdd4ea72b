// The GTK shell's private types.
#pragma once

#include "shell/app_base.hpp"
#include "shell/desktop.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::shell::gtk {

class GtkApp;
class Tray;

// One item of a built menu: its widget and the handler of its activation, kept for the
// life of the application.
struct BuiltMenuItem {
  std::string id;
  GObjectPtr<GtkWidget> widget;
  SignalConnection activate;
};

class GtkShellWindow final : public Window {
public:
  GtkShellWindow(GtkApp& app, WindowSpec spec);
  ~GtkShellWindow() override;

  const std::string& label() const override { return spec_.label; }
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

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  void load(const std::string& address);
  // Puts `bar` above the webview, in place of an earlier one, with its accelerators.
  void set_menu_bar(GtkWidget* bar, GObjectPtr<GtkAccelGroup> accelerators);

private:
  bool on_main_thread() const;
  gboolean on_delete();
  void on_load_changed(WebKitLoadEvent event);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  GtkWidget* on_create(WebKitNavigationAction* action);
  // Hands a request for a new window to the window's handler.
  void ask_new_window(WebKitNavigationAction* action);

  GtkApp& app_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list
  GtkBox* box_ = nullptr;          // owned by the window: the menu bar above the webview
  GtkWidget* menu_bar_ = nullptr;  // owned by the box
  GObjectPtr<GtkAccelGroup> accelerators_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::atomic<std::uint64_t> generation_{0};
  // Should the window go, it takes its handlers with it.
  std::vector<SignalConnection> handlers_;
};

// The desktop session's services, in desktop.cpp.
class GtkDesktop final : public Desktop {
public:
  explicit GtkDesktop(Launch launch);
  ~GtkDesktop() override;

  const Launch& launch() const override { return launch_; }
  Result<InstanceClaim> claim_instance(std::string_view identifier, std::function<void(Launch)> on_launch) override;
  Result<> register_url_schemes(std::string_view identifier, std::string_view product_name,
                                const std::vector<std::string>& schemes) override;
  // A later launch, as the running instance receives it (test builds hand one in too).
  void deliver(Launch launch);

private:
  Launch launch_;
  std::filesystem::path executable_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  std::function<void(Launch)> on_launch_;
};

class GtkApp final : public AppBase {
public:
  GtkApp(Builder&& builder, context::AppContext ctx, Options options);
  ~GtkApp() override;

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool main_work_waiting() const override { return main_work_.load(std::memory_order_acquire) != 0; }
  void exit(int status) override;
  Result<std::filesystem::path> resource_dir() const override;
  Result<> open_url(const std::string& text) override;
  void show_message(MessageDialog dialog, std::function<void(std::optional<std::string>)> done) override;
  void show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) override;
  Result<> set_menu(std::vector<MenuItem> menu) override;
  Result<> create_tray(TraySpec spec) override;
  Desktop* desktop() override { return &desktop_; }
  GtkDesktop& gtk_desktop() { return desktop_; }
  // Test builds: activates the first menu item with this id, of the application's menu or
  // the tray menu, as a click on it does; false when there is none.
  bool activate_menu_item(std::string_view id);
  // Test builds: the events of a click on the tray icon, the press and then the release.
  void click_tray(MouseButton button);
  // Test builds: which kind of tray icon was built; empty before there is one.
  std::string_view tray_kind() const;
  // Test builds: answers the open message dialog as if `button` was clicked.
  bool answer_message(const std::string& button);
  // Test builds: destroys every open dialog without an answer, as a parent window that
  // goes takes its dialogs along; gives how many there were.
  std::size_t destroy_dialogs();
  // Test builds: how many dialogs are open, message dialogs and file choosers.
  std::size_t open_dialogs() const { return dialogs_.size() + choosers_.size(); }
  // Test builds: "<origin> <path>" of every command request since the last call, oldest
  // first, so that a test sees which documents reached the bridge.
  void note_ipc(std::string entry) { ipc_log_.push_back(std::move(entry)); }
  std::vector<std::string> take_ipc_log() { return std::exchange(ipc_log_, {}); }

  [[noreturn]] void run();

  WebKitWebContext* web_context() const { return web_context_.get(); }
  std::shared_ptr<GtkShellWindow> window_for(WebKitWebView* view) const;
  const Options& options() const { return options_; }

  // Called by the windows.
  void on_page_load(GtkShellWindow& w, const PageLoad& load);
  void on_window_event(GtkShellWindow& w, WindowEvent& e) { window_event(w, e); }
  // Called by the menus and the tray.
  void on_menu_item(std::string_view id) { menu_event(id); }
  void on_tray_event(const TrayIconEvent& e) { tray_icon_event(e); }

  // Builds `items` into `shell`; accelerators go to `accelerators` when given.
  Result<> build_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accelerators);

private:
  void register_schemes();
  // A menu bar of `menu`, the application's menu, for one window.
  Result<> attach_menu(GtkShellWindow& w, const std::vector<MenuItem>& menu);

  Options options_;
  GtkDesktop desktop_;
  std::thread::id main_thread_;
  std::atomic<std::size_t> main_work_{0};  // posted with run_on_main and not started yet
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<WebKitWebView*, std::weak_ptr<GtkShellWindow>> by_view_;
  // Windows made by the setup step; they are shown when it has ended, with the menu it
  // sets after them already in place, so that the page is laid out once at its size.
  bool in_setup_ = false;
  std::vector<std::shared_ptr<GtkShellWindow>> shown_after_setup_;
  int exit_status_ = 0;
  // Open message dialogs, newest last. An entry goes when its widget goes.
  struct ShownDialog {
    GtkWidget* widget;  // owned by GTK's toplevel list
    std::vector<std::string> buttons;
    SignalConnection response;
  };
  std::vector<ShownDialog> dialogs_;
  // Open file-open dialogs; they are ours, and go when answered.
  struct ShownChooser {
    GObjectPtr<GtkFileChooserNative> chooser;
    SignalConnection response;
  };
  std::vector<ShownChooser> choosers_;
  std::optional<std::vector<MenuItem>> menu_;
  std::vector<BuiltMenuItem> menu_items_;
  std::unique_ptr<Tray> tray_;
  std::vector<std::string> ipc_log_;
  bool control_started_ = false;
  std::shared_ptr<void> control_;
};

// The tray icon, in tray.cpp: the status-notifier library where a watcher serves the
// session and the library can be loaded, else GtkStatusIcon.
class Tray {
public:
  virtual ~Tray() = default;
  // "status-notifier" or "status-icon", for test builds to report.
  virtual std::string_view kind() const = 0;
};
Result<std::unique_ptr<Tray>> build_tray(GtkApp& app, const TraySpec& spec, GtkMenu* menu);

// A menu item with its text and, when given, its accelerator in `accelerators`: matched as
// GTK reads the key press, shown as the keys the user presses. In menus.cpp.
Result<GtkWidget*> new_menu_item(const std::string& text, const std::optional<std::string>& accelerator,
                                 GtkAccelGroup* accelerators);

// Scheme handlers, in scheme_handlers.cpp.
void handle_shell_request(GtkApp& app, WebKitURISchemeRequest* request);
void handle_ipc_request(GtkApp& app, WebKitURISchemeRequest* request);

// Test builds only: the control socket (control_socket.cpp); it listens as long as the
// returned handle lives.
std::shared_ptr<void> start_control_socket(GtkApp& app);

}  // namespace korvo::shell::gtk
