// What the GTK shell and the headless stand-in share: the state registry, the context,
// the run-time, the plugins and handlers, the command bridge with its permission check,
// and the page listeners of events.
#pragma once

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/events.hpp"
#include "shell/invoke.hpp"

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::shell {

// The largest command body the bridge takes. An API upload travels whole in the body of
// `desktop_api_request`, so this is well above what the service accepts in one request;
// and WebKit already holds its own copies of a body before the bridge sees it, so a body at
// the limit still leaves the process a bounded size.
inline constexpr std::size_t max_command_body = std::size_t{256} << 20;
inline constexpr std::string_view command_body_too_large = "IPC request body is larger than 256 MiB";
static_assert(max_command_body == std::size_t{256} * 1024 * 1024, "the text above names the limit");

// Argument texts longer than this are parsed on a worker, so that the window never waits
// for a large one.
inline constexpr std::size_t inline_parse_limit = std::size_t{64} * 1024;

// WebKit crashes when asked for a body that refers to a Blob (a Blob, a File, a FormData
// that holds one), and the webview gives no way to tell such a body from bytes before
// asking. The shell's page script sends every command body as text or bytes and marks the
// request with this query member; an unmarked body is read only when its content type is
// one that WebKit writes itself for text (a Blob's type is always lower case).
inline constexpr std::string_view body_read_by_page = "tessel-body=read";
inline constexpr std::string_view unreadable_body =
    "IPC request body of this kind cannot be read: send the arguments as text, or as bytes from a page document";

// A request to the `ipc` scheme, as the webview hands it over.
struct IpcRequest {
  std::string method;  // "POST" or "OPTIONS"
  std::string path;    // "/<command, percent-encoded>"
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> body;
  std::shared_ptr<Window> window;  // the webview that sent it; null when unknown
  std::string query;               // the address's query, without "?"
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

  // What the bridge decides from a request's head alone (its method, the command's name,
  // the caller's origin and webview, the kind of body): the answer that ends the request
  // before any of its body is read, or none when the body is wanted. A call that the
  // permission table refuses costs nothing more.
  std::optional<IpcResponse> answer_head(const IpcRequest& request) const;
  // The same decision for a backend that goes on with the request: the command's name
  // when the body is wanted, else the answer that ends the request.
  std::expected<std::string, IpcResponse> judge_head(const IpcRequest& request) const;
  // The command bridge: the head as answer_head decides, then the body, which may be at
  // most `max_command_body` long. `finish` is called exactly once, on the main thread.
  void handle_ipc(IpcRequest request, std::function<void(IpcResponse)> finish);
  // The bridge past the head, for a request whose head judge_head let through to `command`.
  void run_judged_ipc(IpcRequest request, std::string command, std::function<void(IpcResponse)> finish);
  // Checks a command against the permission table and hands it to its plugin or to the
  // program's dispatcher; every command is answered.
  void dispatch(Invoke invoke);
  // The text a call is refused with, or none when the permission table lets it through.
  std::optional<std::string> refusal(std::string_view command, std::string_view origin,
                                     std::string_view webview_label) const;

  // Scripts every webview receives: the shell's own (the frame guard and the bridge's),
  // the page-API scripts, then the plugins' own.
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
  // Hands a permitted command to its plugin or to the program's dispatcher.
  void route(Invoke& invoke);
  // Runs a command whose body was parsed on a worker; its body, should a command on the
  // main thread leave it behind, is let go on a worker too.
  void route_large(const std::shared_ptr<Invoke>& invoke);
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
