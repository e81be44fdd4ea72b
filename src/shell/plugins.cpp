#include "shell/plugins.hpp"

#include "shell/args.hpp"
#include "shell/scripts.hpp"

#include "korvo/ipc/json_writer.hpp"

namespace korvo::shell::plugins {
namespace {

class SingleInstance final : public Plugin {
public:
  explicit SingleInstance(SecondLaunchHandler h) : handler_(std::move(h)) {}
  std::string_view name() const override { return "single-instance"; }

private:
  SecondLaunchHandler handler_;
};

class DeepLink final : public Plugin {
public:
  std::string_view name() const override { return "deep-link"; }
};

class Opener final : public Plugin {
public:
  std::string_view name() const override { return "opener"; }
  std::string_view init_script() const override { return scripts::opener_clicks; }
};

class Dialog final : public Plugin {
public:
  std::string_view name() const override { return "dialog"; }
  std::string_view init_script() const override { return scripts::dialog_replacements; }

  void handle(std::string_view command, Invoke invoke) override {
    if (command == "open") {
      open(command, std::move(invoke));
      return;
    }
    if (command != "message") {
      Plugin::handle(command, std::move(invoke));
      return;
    }
    Args args(invoke, command);
    auto message = args.required<arg::Text>("message");
    auto title = args.optional<arg::Text>("title");
    auto kind = args.optional<arg::Text>("kind");
    auto buttons = args.optional<arg::Text>("buttons");
    if (args.rejected()) {
      return;
    }
    MessageDialog dialog{title.value_or(""), *message, kind.value_or("info"), labels(buttons.value_or("Ok"))};
    auto responder = std::make_shared<Responder>(std::move(invoke.responder));
    invoke.app->show_message(std::move(dialog), [responder](std::optional<std::string> chosen) {
      std::string json = "null";
      if (chosen) {
        json.clear();
        ipc::append_json_string(json, *chosen);
      }
      responder->resolve_json(std::move(json));
    });
  }

private:
  // {options: {title?, defaultPath?, directory?, multiple?}}: a path, a list of paths with
  // `multiple`, or null when nothing was chosen.
  static void open(std::string_view command, Invoke invoke) {
    Args args(invoke, command);
    auto options = args.optional<arg::Any>("options");
    if (args.rejected()) {
      return;
    }
    OpenDialog dialog;
    if (options && options->is_object()) {
      const auto& o = *options;
      auto text = [&](std::string_view key) {
        const auto* v = o.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
      };
      auto flag = [&](std::string_view key) {
        const auto* v = o.find(key);
        return v && v->kind() == ipc::Value::Kind::boolean && v->as_bool();
      };
      dialog.title = text("title");
      dialog.default_path = text("defaultPath");
      dialog.directory = flag("directory");
      dialog.multiple = flag("multiple");
    }
    const bool multiple = dialog.multiple;
    auto responder = std::make_shared<Responder>(std::move(invoke.responder));
    invoke.app->show_open(std::move(dialog), [responder, multiple](std::vector<std::string> chosen) {
      std::string json;
      ipc::Writer w(json);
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

  static std::vector<std::string> labels(const std::string& buttons) {
    if (buttons == "OkCancel") return {"Ok", "Cancel"};
    if (buttons == "YesNo") return {"Yes", "No"};
    if (buttons == "YesNoCancel") return {"Yes", "No", "Cancel"};
    return {"Ok"};
  }
};

class Updater final : public Plugin {
public:
  explicit Updater(UpdaterCommands commands) : commands_(std::move(commands)) {}
  std::string_view name() const override { return "updater"; }

  void handle(std::string_view command, Invoke invoke) override {
    if (!commands_ || !commands_(command, invoke)) {
      Plugin::handle(command, std::move(invoke));
    }
  }

private:
  UpdaterCommands commands_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}
std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLink>(); }
std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }
std::unique_ptr<Plugin> updater(UpdaterCommands commands) { return std::make_unique<Updater>(std::move(commands)); }

}  // namespace korvo::shell::plugins
