// The control socket of test builds: scripts drive the running program over a unix
// socket, one JSON request per line and one JSON reply per line, in order.
#include "shell/gtk/gtk_app.hpp"

#include <gio/gunixsocketaddress.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace korvo::shell::gtk {
namespace {

using nlohmann::json;

constexpr guint eval_time_limit_ms = 20000;

// One client: requests are answered strictly in order, so a slow eval holds back the
// replies after it. The pending read and the request in hand keep it; it goes once the
// peer has closed and the last reply is written.
class Client : public std::enable_shared_from_this<Client> {
public:
  Client(GtkApp& app, GSocketConnection* connection)
      : app_(app), connection_(GObjectPtr<GSocketConnection>::ref(connection)) {
    input_ = GObjectPtr<GDataInputStream>::adopt(
        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
    output_ = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    // WebKit fails a script that the main webview's web process can no longer run with
    // "Unsupported result type"; once that process has ended, an eval says so instead.
    if (auto* main = dynamic_cast<GtkShellWindow*>(app_.window("main").get())) {
      web_process_watch_ = SignalConnection::connect<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
          main->view(), "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
            web_process_ended_ = reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process crashed"
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                     ? "the web process exceeded its memory limit"
                                     : "the web process was ended";
          });
    }
  }

  void read_next() {
    OnReady ready([client = shared_from_this()](GObject* source, GAsyncResult* result) {
      gsize length = 0;
      ErrorPtr error;
      GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, error.out()));
      if (!line) {
        return;
      }
      client->queue_.emplace_back(line.get(), length);
      client->process();
      client->read_next();
    });
    g_data_input_stream_read_line_async(input_.get(), G_PRIORITY_DEFAULT, nullptr, ready.callback(), ready.data());
  }

private:
  void process() {
    if (busy_ || queue_.empty()) {
      return;
    }
    busy_ = true;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    handle(line, [self = shared_from_this()](const json& reply) {
      auto text = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      g_output_stream_write_all(self->output_, text.data(), text.size(), nullptr, nullptr, nullptr);
      self->busy_ = false;
      if (self->after_reply_) {
        std::exchange(self->after_reply_, nullptr)();
      }
      self->process();
    });
  }

  static json failure(std::string_view message) { return json{{"ok", false}, {"error", message}}; }

  // The text of a field that may be left out (then empty); nothing when it is there but
  // not a string.
  static std::optional<std::string> optional_text(const json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end()) {
      return std::string();
    }
    if (!it->is_string()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  void handle(const std::string& line, std::function<void(json)> reply) {
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("op") || !request["op"].is_string()) {
      reply(failure("bad request line"));
      return;
    }
    const std::string op = request["op"];
    auto main = app_.window("main");
    auto* main_window = dynamic_cast<GtkShellWindow*>(main.get());
    if (op == "eval") {
      if (!main_window || !request.contains("js") || !request["js"].is_string()) {
        reply(failure(main_window ? "eval needs a string `js`" : "main window not found"));
        return;
      }
      eval(main_window, request["js"].get<std::string>(), std::move(reply));
    } else if (op == "state") {
      if (!main_window) {
        reply(failure("main window not found"));
        return;
      }
      double zoom = app_.options().zoom_factor ? app_.options().zoom_factor(app_) : main_window->zoom();
      auto uri = main_window->url();
      reply(json{{"ok", true},
                 {"zoom", zoom},
                 {"visible", main_window->is_visible()},
                 {"uri", uri ? *uri : ""},
                 {"title", main_window->title()},
                 // The tray icon in use: "status-notifier", "status-icon", or null before setup built one.
                 {"tray", app_.tray_kind().empty() ? json(nullptr) : json(app_.tray_kind())},
                 // The dialogs that wait for an answer.
                 {"dialogs", app_.open_dialogs()},
                 // Whether a load is under way: a script run now might go with the page.
                 {"loading", webkit_web_view_is_loading(main_window->view()) != FALSE}});
    } else if (op == "close") {
      if (!main_window) {
        reply(failure("main window not found"));
        return;
      }
      // As the window manager asks: the close request goes through the window's handlers.
      gtk_window_close(main_window->gtk_window());
      reply(json{{"ok", true}});
    } else if (op == "reload") {
      // As the user reloads the page; replies once the new document has loaded, so that
      // no request after it meets the document that went.
      if (!main_window) {
        reply(failure("main window not found"));
        return;
      }
      after_load(main_window, std::move(reply));
      webkit_web_view_reload(main_window->view());
    } else if (op == "load_html") {
      if (!main_window || !request.contains("html") || !request["html"].is_string()) {
        reply(failure(main_window ? "load_html needs a string `html`" : "main window not found"));
        return;
      }
      auto base = optional_text(request, "base_uri");
      if (!base) {
        reply(failure("load_html needs a string `base_uri` or none"));
        return;
      }
      after_load(main_window, std::move(reply));
      webkit_web_view_load_html(main_window->view(), request["html"].get<std::string>().c_str(),
                                base->empty() ? nullptr : base->c_str());
    } else if (op == "dialog") {
      if (!request.contains("button") || !request["button"].is_string()) {
        reply(failure("dialog needs a string `button`"));
        return;
      }
      const std::string button = request["button"];
      reply(app_.answer_message(button) ? json{{"ok", true}} : failure("no open dialog has the button " + button));
    } else if (op == "destroy_dialogs") {
      // As a window that goes takes its dialogs along: none of them answers.
      reply(json{{"ok", true}, {"count", app_.destroy_dialogs()}});
    } else if (op == "menu") {
      // As a click on the item: the menu event reaches every menu handler.
      if (!request.contains("id") || !request["id"].is_string()) {
        reply(failure("menu needs a string `id`"));
        return;
      }
      const std::string id = request["id"];
      reply(app_.activate_menu_item(id) ? json{{"ok", true}} : failure("no menu item has the id " + id));
    } else if (op == "tray_click") {
      static const std::map<std::string, MouseButton, std::less<>> buttons{
          {"left", MouseButton::left}, {"right", MouseButton::right}, {"middle", MouseButton::middle}};
      auto it = request.contains("button") && request["button"].is_string()
                    ? buttons.find(request["button"].get<std::string>())
                    : buttons.end();
      if (it == buttons.end()) {
        reply(failure("tray_click needs a button of left, right or middle"));
        return;
      }
      app_.click_tray(it->second);
      reply(json{{"ok", true}});
    } else if (op == "key") {
      if (!main_window || !request.contains("key") || !request["key"].is_string()) {
        reply(failure(main_window ? "key needs a string `key`" : "main window not found"));
        return;
      }
      unsigned mods = 0;
      static const std::map<std::string, unsigned, std::less<>> names{{"ctrl", GDK_CONTROL_MASK},
                                                                      {"shift", GDK_SHIFT_MASK},
                                                                      {"alt", GDK_MOD1_MASK},
                                                                      {"super", GDK_SUPER_MASK},
                                                                      {"meta", GDK_META_MASK}};
      const json modifiers = request.contains("modifiers") ? request["modifiers"] : json::array();
      for (const auto& m : modifiers.is_array() ? modifiers : json::array({nullptr})) {
        auto it = m.is_string() ? names.find(m.get<std::string>()) : names.end();
        if (it == names.end()) {
          reply(failure("key modifiers are a list of ctrl, shift, alt, super and meta"));
          return;
        }
        mods |= it->second;
      }
      reply(press_key(main_window, request["key"].get<std::string>(), static_cast<GdkModifierType>(mods))
                ? json{{"ok", true}}
                : failure("the keyboard has no key " + request["key"].get<std::string>()));
    } else if (op == "ipc_log") {
      reply(json{{"ok", true}, {"calls", app_.take_ipc_log()}});
    } else if (op == "second_launch") {
      // As a later launch reaches the running instance over the session bus.
      if (!request.contains("argv") || !request["argv"].is_array() ||
          !std::ranges::all_of(request["argv"], [](const json& a) { return a.is_string(); })) {
        reply(failure("second_launch needs a list of strings `argv`"));
        return;
      }
      auto cwd = optional_text(request, "cwd");
      if (!cwd) {
        reply(failure("second_launch needs a string `cwd` or none"));
        return;
      }
      Launch launch{request["argv"].get<std::vector<std::string>>(), std::move(*cwd)};
      app_.gtk_desktop().deliver(std::move(launch));
      reply(json{{"ok", true}});
    } else if (op == "quit") {
      after_reply_ = [this] { app_.exit(0); };
      reply(json{{"ok", true}});
    } else {
      reply(failure("unknown op: " + op));
    }
  }

  // A press and a release of the keyboard's key that carries `name`, with `mods` held,
  // handed to the main window as the display would hand them: the symbol is what that key
  // gives with those modifiers, so menu accelerators are met as by a person's keystroke.
  static bool press_key(GtkShellWindow* w, const std::string& name, GdkModifierType mods) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    guint key = gdk_keyval_from_name(name.c_str());
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    if (!window || key == GDK_KEY_VoidSymbol || !gdk_keymap_get_entries_for_keyval(keymap, key, &entries, &count)) {
      return false;
    }
    GdkKeymapKey physical = entries[0];
    g_free(entries);
    guint produced = 0;
    gint group = 0;
    if (!gdk_keymap_translate_keyboard_state(keymap, physical.keycode, mods, physical.group, &produced, &group, nullptr,
                                             nullptr)) {
      return false;
    }
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = mods;
      event->key.keyval = produced;
      event->key.hardware_keycode = static_cast<guint16>(physical.keycode);
      event->key.group = static_cast<guint8>(group);
      event->key.string = g_strdup("");
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    return true;
  }

  // One eval in flight. Whichever comes first, WebKit's answer or the time limit,
  // replies; a document replaced during the call may never answer at all.
  struct Eval {
    std::function<void(json)> reply;
    GObjectPtr<GCancellable> cancellable;
    guint timer = 0;
    bool replied = false;

    void answer(json r) {
      if (!std::exchange(replied, true)) {
        reply(std::move(r));
      }
    }
  };

  void eval(GtkShellWindow* w, const std::string& script, std::function<void(json)> reply) {
    if (!web_process_ended_.empty()) {
      reply(failure(web_process_ended_));
      return;
    }
    // The body runs inside an async function of its own, so that a thrown Error reports
    // its message and any other thrown value its text.
    const std::string body = "try { const value = await (async function () {\n" + script +
                             "\n})(); return { value: value === undefined ? null : value }; } catch (e) {"
                             " return { error: e instanceof Error ? e.message : String(e) }; }";
    auto eval = std::make_shared<Eval>();
    eval->reply = std::move(reply);
    eval->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    eval->timer = add_timeout(eval_time_limit_ms, [eval]() -> gboolean {
      eval->timer = 0;
      g_cancellable_cancel(eval->cancellable.get());
      eval->answer(failure("eval timed out after 20 s"));
      return G_SOURCE_REMOVE;
    });
    // The reply of an eval in flight holds this client.
    OnReady ready([this, eval](GObject* source, GAsyncResult* result) {
      if (eval->timer) {
        g_source_remove(std::exchange(eval->timer, 0));
      }
      ErrorPtr error;
      auto value = GObjectPtr<JSCValue>::adopt(
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
      if (!value) {
        // WebKit fails the calls in flight before it tells that the web process ended.
        add_idle(G_PRIORITY_DEFAULT, [this, eval, text = std::string(error.message())]() -> gboolean {
          eval->answer(failure(web_process_ended_.empty() ? text : web_process_ended_));
          return G_SOURCE_REMOVE;
        });
        return;
      }
      json outcome = nullptr;
      if (GCharPtr text{jsc_value_to_json(value.get(), 0)}) {
        outcome = json::parse(text.get(), nullptr, false);
      }
      if (outcome.is_object() && outcome.contains("error")) {
        eval->answer(failure(outcome["error"].is_string() ? outcome["error"].get<std::string>() : "error"));
        return;
      }
      json v = outcome.is_object() && outcome.contains("value") ? outcome["value"] : json(nullptr);
      eval->answer(json{{"ok", true}, {"value", std::move(v)}});
    });
    webkit_web_view_call_async_javascript_function(w->view(), body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, eval->cancellable.get(), ready.callback(),
                                                   ready.data());
  }

  // Replies once the main webview has finished loading what it was just given.
  void after_load(GtkShellWindow* w, std::function<void(json)> reply) {
    load_wait_ = SignalConnection::connect<void(WebKitWebView*, WebKitLoadEvent)>(
        w->view(), "load-changed", [this, reply = std::move(reply)](WebKitWebView*, WebKitLoadEvent event) {
          if (event != WEBKIT_LOAD_FINISHED) {
            return;
          }
          auto answer = reply;
          // Drops this handler; GLib keeps its closure until it returns. The reply may
          // start the next request, which may wait for a load of its own.
          load_wait_ = SignalConnection();
          answer(json{{"ok", true}});
        });
  }

  GtkApp& app_;
  GObjectPtr<GSocketConnection> connection_;
  GObjectPtr<GDataInputStream> input_;
  GOutputStream* output_ = nullptr;
  std::deque<std::string> queue_;
  std::function<void()> after_reply_;
  SignalConnection load_wait_;
  SignalConnection web_process_watch_;
  std::string web_process_ended_;  // empty while the main webview's web process runs
  bool busy_ = false;
};

// The listening socket and its handler of new connections.
struct ControlSocket {
  GObjectPtr<GSocketService> service;
  SignalConnection incoming;
};

}  // namespace

std::shared_ptr<void> start_control_socket(GtkApp& app) {
  const std::string& path = app.options().control_socket;
  std::filesystem::remove(path);
  auto control = std::make_shared<ControlSocket>();
  control->service = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  auto address = GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
  ErrorPtr error;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(control->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
    std::fprintf(stderr, "control: cannot listen on %s: %s\n", path.c_str(), error.message());
    return nullptr;
  }
  control->incoming = SignalConnection::connect<gboolean(GSocketService*, GSocketConnection*, GObject*)>(
      control->service.get(), "incoming", [&app](GSocketService*, GSocketConnection* connection, GObject*) -> gboolean {
        std::make_shared<Client>(app, connection)->read_next();
        return TRUE;
      });
  g_socket_service_start(control->service.get());
  return control;
}

}  // namespace korvo::shell::gtk
