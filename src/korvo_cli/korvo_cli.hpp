// The companion command-line tool as this program finds it installed.
#pragma once

#include "shell/command_table.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace korvo::korvo_cli {

struct InstalledCli {
  std::filesystem::path path;
  std::optional<std::string> version;  // the first line the tool printed for --version
  bool operator==(const InstalledCli&) const = default;
};

// Looks in the user's and the system's usual folders, then asks "which", and probes the
// first tool found for its version. Blocking (it runs child processes): call it on the
// blocking pool. Never fails; none when no tool is found.
std::optional<InstalledCli> find_installed_cli();

// The tool's answer to --version: the first line of its output, trimmed; none when it
// cannot be started, fails, prints nothing or is still running, or still holding its output
// open through a process it started, after 2 s (its process group is killed then). Blocking.
std::optional<std::string> probe_version(const std::filesystem::path& tool);

// The page commands as the dispatcher runs them.
namespace not_built = shell::not_built;
inline constexpr std::array commands{
    shell::async_command("detect_korvo_cli", not_built::command<>),
    shell::async_command("install_korvo_cli", not_built::command<>),
    shell::async_command("korvo_cli_login", not_built::command<not_built::Required<shell::arg::Text, "deviceCode">,
                                                               not_built::Required<shell::arg::Text, "cloudUrl">,
                                                               not_built::Optional<shell::arg::Text, "workspace">,
                                                               not_built::Optional<shell::arg::Bool, "force">>),
    shell::async_command("korvo_cli_logout", not_built::command<not_built::Optional<shell::arg::Bool, "localOnly">>),
    shell::async_command("korvo_cli_engine_login",
                         not_built::command<not_built::Required<shell::arg::Text, "deviceCode">>),
};

}  // namespace korvo::korvo_cli
