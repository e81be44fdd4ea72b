#include "shell/plugins.hpp"

#include "shell/scripts.hpp"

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
