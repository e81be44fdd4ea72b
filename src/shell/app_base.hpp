// What the GTK shell and the headless stand-in share: the state registry, the context,
// the run-time, the plugins and handlers, the command bridge with its permission check,
// and the page listeners of events.
#pragma once

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::shell {

// A request to the `ipc` scheme, as the webview hands it over.
struct IpcRequest {
  std::string method;   // "POST" or "OPTIONS"
  std::string path;     // "/<command, percent-encoded>"
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> body;
  std::shared_ptr<Window> window;  // the webview that sent it; null when unknown
};

struct IpcResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class AppBase : public App {
public:
  AppBase(Builder&& builder, context::AppContext context, std::unique_ptr<runtime::Runtime> rt);
  ~AppBase() override;

  const StateRegistry& states() const override { return states_; }
  const context::AppContext& context() const override { return context_; }
  runtime::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<Window> window(std::string_view label) const override;
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view webview, std::string_view event, std::string payload_json) override;
  void on_menu_event(MenuEventHandler handler) override;
  void listen(std::string event, std::function<void(std::string_view payload_json)> listener) override;
  Plugin* plugin(std::string_view name) const override;

  // The command bridge. `finish` is called exactly once, on the main thread.
  void handle_ipc(IpcRequest request, std::function<void(IpcResponse)> finish);
  // Checks a command against the permission table and hands it to its plugin or to the
  // program's dispatcher; every command is answered.
  void dispatch(Invoke invoke);

  // Scripts every webview receives: the page-API scripts, then the plugins' own.
  std::vector<std::string> page_scripts() const;

  EventHub& events() { return events_; }

protected:
  // Called by the backends on the main thread.
  void register_window(std::shared_ptr<Window> window);
  void page_load(Window& window, const PageLoad& load);
  void window_event(Window& window, WindowEvent& event);
  // Runs the plugins' setup, then the program's setup step; a failure stops the process.
  void run_setup();
  // Hands a menu event to every menu handler, in the order they came, the tray's included.
  void menu_event(std::string_view id);
  void tray_icon_event(const TrayIconEvent& event);
  // Takes the tray's handlers out of its spec, as the tray is built.
  void add_tray_handlers(TraySpec& spec);

private:
  void deliver(std::vector<EventHub::Target> targets, std::string_view event, std::string payload_json);

  EventHub events_;
  StateRegistry states_;
  context::AppContext context_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // the shell's own modules first
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  PageLoadHandler page_load_;
  SetupStep setup_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<TrayIconHandler> tray_icon_handlers_;
  using Listener = std::function<void(std::string_view)>;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
};

// Whether a page of this origin counts as the embedded page for the permission check.
bool is_local_origin(std::string_view origin);

}  // namespace korvo::shell
