/*
 * Defines the shell's built-in plugins, each created by a factory at the end of the file. At
 * setup, single-instance claims the app identifier through the desktop session. A second process
 * exits at once, and later launches reaching the first one go to `second_launch`, which lets the
 * deep-link plugin see their arguments before the program's handler. Deep-link reads its schemes
 * from configuration and keeps the latest link under a mutex. Dialog routes two table-driven
 * commands to native dialogs and resolves each with JSON once the dialog answers.
 */
#include "shell/plugins.hpp"

#include "base/diagnostic.hpp"
#include "shell/command_table.hpp"
#include "shell/desktop.hpp"
#include "shell/scripts.hpp"

#include <cstdio>
#include <cstdlib>

#include "korvo/ipc/json_writer.hpp"

namespace korvo::shell::plugins {
namespace {

class SingleInstance final : public Plugin {
public:
  explicit SingleInstance(SecondLaunchHandler h) : handler_(std::move(h)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<> setup(App& app) override {
    auto* desktop = app.desktop();
    if (!desktop) {
      // Without a desktop session there is no guard, and setup still succeeds.
      return {};
    }
    // The callback keeps `this` and `app` by reference and runs for each later launch handed to
    // this instance.
    auto claimed = desktop->claim_instance(app.context().config.identifier,
                                           [this, &app](Launch launch) { second_launch(app, std::move(launch)); });
    if (!claimed) {
      // Without the session bus the program still runs, only without the guard.
      base::diagnostic("single-instance: " + claimed.error().message);
      return {};
    }
    if (claimed->kind == InstanceClaim::Kind::first) {
      return {};
    }
    // The running instance has the launch, or must not meet a second one on the same
    // folders: this process ends before it opens anything.
    int status = 0;
    if (claimed->kind == InstanceClaim::Kind::unreachable) {
      base::diagnostic("single-instance: the running instance did not answer: " + claimed->detail);
      status = 1;
    }
    // `std::_Exit` skips stdio flushing and exit handlers, so buffered output is flushed by hand
    // first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }

private:
  // The deep-link facility looks at the arguments before the program's handler runs.
  void second_launch(App& app, Launch launch) {
    if (auto* links = deep_links(app)) {
      links->take_launch(app, launch.argv);
    }
    if (handler_) {
      handler_(app, std::move(launch.argv), std::move(launch.cwd));
    }
  }

  SecondLaunchHandler handler_;
};

class Opener final : public Plugin {
public:
  std::string_view name() const override { return "opener"; }
  std::string_view init_script() const override { return scripts::opener_clicks; }
};

// Any unknown button set falls back to a single "Ok".
std::vector<std::string> labels(const std::string& buttons) {
  if (buttons == "OkCancel") return {"Ok", "Cancel"};
  if (buttons == "YesNo") return {"Yes", "No"};
  if (buttons == "YesNoCancel") return {"Yes", "No", "Cancel"};
  return {"Ok"};
}

// Answers the label of the button chosen, or null when the dialog was closed.
void message_dialog(Invoke& invoke, std::string text, std::optional<std::string> title, std::optional<std::string> kind,
                    const std::optional<std::string>& buttons) {
  MessageDialog dialog{std::move(title).value_or(""), std::move(text), std::move(kind).value_or("info"),
                       labels(buttons.value_or("Ok"))};
  // The responder moves out of `invoke` into a shared holder, so the dialog's callback can answer
  // after this function has returned.
  auto responder = std::make_shared<Responder>(std::move(invoke.responder));
  invoke.app->show_message(std::move(dialog), [responder](std::optional<std::string> chosen) {
    // A chosen label is answered as a JSON string, and a closed dialog as null.
    std::string json = "null";
    if (chosen) {
      json.clear();
      ipc::append_json_string(json, *chosen);
    }
    responder->resolve_json(std::move(json));
  });
}

// {options: {title?, defaultPath?, directory?, multiple?}}: a path, a list of paths with
// `multiple`, or null when nothing was chosen.
void open_dialog(Invoke& invoke, std::optional<ipc::Value> options) {
  OpenDialog dialog;
  // Missing or non-object options leave the dialog at its defaults.
  if (options && options->is_object()) {
    const auto& o = *options;
    auto text = [&](std::string_view key) {
      const auto* v = o.find(key);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    auto flag = [&](std::string_view key) {
      const auto* v = o.find(key);
      // Only a JSON boolean `true` turns a flag on; a string "true" or the number 1 does not.
      return v && v->kind() == ipc::Value::Kind::boolean && v->as_bool();
    };
    dialog.title = text("title");
    dialog.default_path = text("defaultPath");
    dialog.directory = flag("directory");
    dialog.multiple = flag("multiple");
  }
  // `multiple` is copied before `dialog` is moved away, because the callback needs it to pick its
  // reply form.
  const bool multiple = dialog.multiple;
  auto responder = std::make_shared<Responder>(std::move(invoke.responder));
  invoke.app->show_open(std::move(dialog), [responder, multiple](std::vector<std::string> chosen) {
    std::string json;
    ipc::Writer w(json);
    // An empty choice answers null even with `multiple`. Otherwise the reply is the first path
    // alone, or an array of every path.
    if (chosen.empty()) {
      w.null();
    } else if (!multiple) {
      w.string(chosen.front());
    } else {
      w.begin_array();
      for (const auto& p : chosen) {
        w.string(p);
      }
      w.end_array();
    }
    responder->resolve_json(std::move(json));
  });
}

// The "message" command needs `message` as text, and every other argument is optional. The "open"
// command takes any `options` value.
constexpr std::array dialog_commands{
    sync<"message", message_dialog, key::text<"message">, key::optional_text<"title">, key::optional_text<"kind">,
         key::optional_text<"buttons">>(),
    sync<"open", open_dialog, key::optional<"options", arg::Any>>(),
};

class Dialog final : public Plugin {
public:
  std::string_view name() const override { return "dialog"; }
  std::string_view init_script() const override { return scripts::dialog_replacements; }

  std::span<const CommandArm> commands() const override { return dialog_commands; }
};

class Updater final : public Plugin {
public:
  // Only a view of the command table is kept, so the table must outlive the plugin.
  explicit Updater(std::span<const CommandArm> commands) : commands_(commands) {}
  std::string_view name() const override { return "updater"; }
  std::span<const CommandArm> commands() const override { return commands_; }

private:
  std::span<const CommandArm> commands_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}
std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLinks>(); }

// Yields null when no plugin is named "deep-link" or when that plugin is not a `DeepLinks`.
DeepLinks* deep_links(App& app) { return dynamic_cast<DeepLinks*>(app.plugin("deep-link")); }

Result<> DeepLinks::setup(App& app) {
  if (auto* desktop = app.desktop()) {
    // The process's own launch arguments are checked once at setup, so a link it was started with
    // becomes current.
    if (auto link = link_of(app, desktop->launch().argv)) {
      std::lock_guard lock(mutex_);
      current_ = std::vector<std::string>{*std::move(link)};
    }
  }
  return {};
}

std::vector<std::string> DeepLinks::schemes(const App& app) const {
  std::vector<std::string> out;
  const auto& plugins = app.context().config.plugins;
  auto it = plugins.find("deep-link");
  if (it == plugins.end()) {
    return out;
  }
  const auto& settings = it->second;
  // Any missing or mistyped level of plugins."deep-link".desktop.schemes yields no schemes, and
  // non-string entries are skipped.
  if (!settings.is_object() || !settings.contains("desktop") || !settings["desktop"].is_object()) {
    return out;
  }
  const auto& desktop = settings["desktop"];
  if (!desktop.contains("schemes") || !desktop["schemes"].is_array()) {
    return out;
  }
  for (const auto& scheme : desktop["schemes"]) {
    if (scheme.is_string()) {
      out.push_back(scheme.get<std::string>());
    }
  }
  return out;
}

std::optional<std::string> DeepLinks::link_of(const App& app, const std::vector<std::string>& argv) const {
  if (argv.size() != 2) {
    return std::nullopt;
  }
  auto url = url::Url::parse(argv[1]);
  if (!url) {
    return std::nullopt;
  }
  for (const auto& scheme : schemes(app)) {
    // The parsed scheme is compared as a string with each configured name, and the first match
    // returns the whole href.
    if (url->scheme() == scheme) {
      return url->href();
    }
  }
  return std::nullopt;
}

Result<> DeepLinks::register_schemes(App& app) const {
  auto* desktop = app.desktop();
  if (!desktop) {
    return std::unexpected(Error{"no desktop session to register with"});
  }
  const auto& config = app.context().config;
  return desktop->register_url_schemes(config.identifier, config.product_name, schemes(app));
}

Result<std::optional<std::vector<std::string>>> DeepLinks::get_current() const {
  std::lock_guard lock(mutex_);
  // This is a copy made under the lock. It stays empty until a link has been seen.
  return current_;
}

void DeepLinks::take_launch(App& app, const std::vector<std::string>& argv) {
  auto link = link_of(app, argv);
  if (!link) {
    return;
  }
  {
    // The lock is held only while `current_` is stored, so the event is emitted without the mutex
    // held.
    std::lock_guard lock(mutex_);
    current_ = std::vector<std::string>{*link};
  }
  // The event payload is a JSON array holding the one link.
  std::string payload;
  ipc::Writer w(payload);
  w.begin_array();
  w.string(*link);
  w.end_array();
  app.emit(new_url_event, std::move(payload));
}
std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }
std::unique_ptr<Plugin> updater(std::span<const CommandArm> commands) { return std::make_unique<Updater>(commands); }

}  // namespace korvo::shell::plugins
