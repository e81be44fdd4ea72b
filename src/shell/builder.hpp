// The application builder: what the program registers on the window shell before the
// application is built (plugins, handlers, state objects, the command dispatcher, the
// setup step), and the plugin interface.
#pragma once

#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/invoke.hpp"
#include "shell/state.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvo::shell {

class Plugin {
public:
  virtual ~Plugin() = default;
  // The name in command keys: "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // A script the plugin adds to every page, after the page-API scripts; empty for none.
  virtual std::string_view init_script() const { return {}; }
  // Runs once when the application is built, before the program's setup step.
  virtual Result<> setup(App&) { return {}; }
  // The plugin's page commands, one row each.
  virtual std::span<const CommandArm> commands() const { return {}; }
  // A command of this plugin that passed the permission check: runs its row of
  // `commands`; one without a row is answered "Command {} not found".
  virtual void handle(std::string_view command, Invoke invoke);
  // Every page load of every webview.
  virtual void on_page_load(App&, Window&, const PageLoad&) {}
};

// Takes a command that is not the shell's own. Returns false, leaving the command
// untouched, when it does not know the name.
using InvokeHandler = std::function<bool(Invoke&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using PageLoadHandler = std::function<void(App&, Window&, const PageLoad&)>;
using SetupStep = std::function<Result<>(App&)>;

class Builder {
public:
  Builder& plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& on_window_event(WindowEventHandler h) {
    window_event_ = std::move(h);
    return *this;
  }
  // Registers a state object; each type once (a second registration is ignored).
  template <class T>
  Builder& manage(std::unique_ptr<T> value) {
    states_.manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    invoke_ = std::move(h);
    return *this;
  }
  Builder& on_page_load(PageLoadHandler h) {
    page_load_ = std::move(h);
    return *this;
  }
  Builder& setup(SetupStep s) {
    setup_ = std::move(s);
    return *this;
  }

private:
  friend class AppBase;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  WindowEventHandler window_event_;
  StateRegistry states_;
  InvokeHandler invoke_;
  PageLoadHandler page_load_;
  SetupStep setup_;
};

}  // namespace korvo::shell
