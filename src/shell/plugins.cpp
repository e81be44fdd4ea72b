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
    if (command != "message") {
      // The file-open dialog comes with the commands that need it.
      invoke.responder.reject("plugin:dialog|" + std::string(command) + " is not available in this build");
      return;
    }
    namespace codec = ipc::codec;
    auto message = required_arg<codec::Text>(invoke, command, "message");
    auto title = message ? optional_arg<codec::Text>(invoke, command, "title") : std::optional<std::string>();
    auto kind = title ? optional_arg<codec::Text>(invoke, command, "kind") : std::optional<std::string>();
    auto buttons = kind ? optional_arg<codec::Text>(invoke, command, "buttons") : std::optional<std::string>();
    if (!message || !title || !kind || !buttons) {
      invoke.responder.reject(!message ? message.error() : !title ? title.error() : !kind ? kind.error() : buttons.error());
      return;
    }
    MessageDialog dialog{title->value_or(""), *message, kind->value_or("info"), labels(buttons->value_or("Ok"))};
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
  static std::vector<std::string> labels(const std::string& buttons) {
    if (buttons == "OkCancel") return {"Ok", "Cancel"};
    if (buttons == "YesNo") return {"Yes", "No"};
    if (buttons == "YesNoCancel") return {"Yes", "No", "Cancel"};
    return {"Ok"};
  }
};

class Updater final : public Plugin {
public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondLaunchHandler handler) {
  return std::make_unique<SingleInstance>(std::move(handler));
}
std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLink>(); }
std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }
std::unique_ptr<Plugin> updater() { return std::make_unique<Updater>(); }

}  // namespace korvo::shell::plugins
