// The window shell's plugins that the program registers.
#pragma once

#include "shell/builder.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::shell::plugins {

// A second launch of the program: its arguments (the first is the program's path) and
// its working folder, delivered to the running instance.
using SecondLaunchHandler = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

// Keeps the program to one running instance: a later launch hands its arguments and
// working folder to the running one (the deep-link facility sees them first, then
// `handler`) and ends with status 0.
std::unique_ptr<Plugin> single_instance(SecondLaunchHandler handler);

// The deep-link facility: the URL schemes of its settings ({"desktop": {"schemes": [...]}}),
// the links this start or the last second launch brought, and the application event
// "deep-link://new-url" (a JSON list of URLs) for links that come while the program runs.
class DeepLinks final : public Plugin {
public:
  static constexpr std::string_view new_url_event = "deep-link://new-url";

  std::string_view name() const override { return "deep-link"; }
  Result<> setup(App& app) override;

  // Registers every scheme of the settings with the desktop.
  Result<> register_schemes(App& app) const;
  // The links last received; none when there are none.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // A launch's arguments: exactly one argument that is a URL of one of the schemes
  // becomes the current links and is emitted; anything else is passed over.
  void take_launch(App& app, const std::vector<std::string>& argv);

private:
  std::vector<std::string> schemes(const App& app) const;
  std::optional<std::string> link_of(const App& app, const std::vector<std::string>& argv) const;

  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

std::unique_ptr<Plugin> deep_link();
// The deep-link facility registered on `app`; null when there is none.
DeepLinks* deep_links(App& app);
// Takes primary-button clicks on web, mail and phone links that ask for a new window.
std::unique_ptr<Plugin> opener();
// Replaces the page's alert and confirm with native message dialogs.
std::unique_ptr<Plugin> dialog();
// The updater, whose page commands ("check", "download_and_install") the program serves.
std::unique_ptr<Plugin> updater(std::span<const CommandArm> commands);

}  // namespace korvo::shell::plugins
