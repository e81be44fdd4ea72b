// The window shell's own command modules ("plugin:event|listen", "plugin:window|title", ...).
#pragma once

#include "shell/builder.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace korvo::shell {

// The version the shell reports for itself.
inline constexpr std::string_view SHELL_VERSION = "2.0.0";

// Each a table of its commands.
std::vector<std::unique_ptr<Plugin>> core_modules();

}  // namespace korvo::shell
