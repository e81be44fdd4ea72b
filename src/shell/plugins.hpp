// The window shell's plugins that the program registers.
#pragma once

#include "shell/builder.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::shell::plugins {

// A second launch of the program: its arguments (the first is the program's path) and
// its working folder, delivered to the running instance.
using SecondLaunchHandler = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

std::unique_ptr<Plugin> single_instance(SecondLaunchHandler handler);
std::unique_ptr<Plugin> deep_link();
// Takes primary-button clicks on web, mail and phone links that ask for a new window.
std::unique_ptr<Plugin> opener();
// Replaces the page's alert and confirm with native message dialogs.
std::unique_ptr<Plugin> dialog();
// The updater's page commands ("check", "download_and_install") go to `commands`, which
// answers false for a name it does not know.
using UpdaterCommands = std::function<bool(std::string_view command, Invoke& invoke)>;
std::unique_ptr<Plugin> updater(UpdaterCommands commands);

}  // namespace korvo::shell::plugins
