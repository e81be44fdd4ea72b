// The application shell's own page commands, the table in page_commands.cpp.
#pragma once

#include "shell/command_table.hpp"

#include <expected>
#include <span>
#include <string>

namespace korvo::main {

// The licence that the about record names (the build's KORVO_LICENSE_NAME).
struct AboutLicense {
  std::string name;
};

// The commands' bodies that live in files of their own.
runtime::Task<std::expected<shell::RawJson, std::string>> desktop_about(shell::App& app);
runtime::Task<std::expected<void, std::string>> open_in_browser(shell::App& app, std::string url);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::main
