// Setting up the background service and the agent engine with the installed command-line
// tool, signing the tool and the engine out and in, and updating the tool in place.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::shell {
class App;
}

namespace korvo::setup {

// The PATH the service is given, and a warning for the user when the login shell did not
// tell it.
struct ServicePath {
  std::string path;
  std::optional<std::string> warning;
  bool operator==(const ServicePath&) const = default;
};

// How long one login shell may take to print its PATH, and how much it may print: far
// more than any greeting of real login scripts, and a shell that prints more than this is
// taken for one that cannot tell it.
inline constexpr std::chrono::seconds login_shell_limit{5};
inline constexpr std::size_t login_shell_output_limit = std::size_t{1} << 20;

// The PATH of the user's login shell ($SHELL, else /bin/bash, else /bin/sh; each killed
// with its process group at `login_shell_limit` or once it printed more than
// `login_shell_output_limit`), or `app_path` when none tells it; with
// the tool's folder put in front unless the PATH lists it already. Blocking; never fails.
ServicePath login_shell_path(std::string_view app_path, const std::optional<std::filesystem::path>& tool_folder);

// korvo install, then korvo start, with PATH set to the service's; the first failure's text.
// Blocking.
std::expected<void, std::string> install_service(shell::App& app, const std::filesystem::path& tool,
                                                 const std::string& service_path);

// Whether the tool's engine is there (korvo engine path, quietly), and when it is not,
// korvo engine install with its output on the page. Blocking.
std::expected<void, std::string> engine_check(shell::App& app, const std::filesystem::path& tool);
// `engine_check` with the installed tool. Blocking.
std::expected<void, std::string> ensure_engine(shell::App& app);

// Replaces the installed tool with the carried copy where the tool may be replaced in
// place, then restarts it and checks the engine. Blocking.
std::expected<void, std::string> update_cli(shell::App& app, const std::optional<std::filesystem::path>& bundled);

// korvo auth logout [--local-only]. Blocking.
std::expected<void, std::string> cli_logout(shell::App& app, bool local_only);
// korvo login --engine --device-code-stdin, the code on standard input only. Blocking.
std::expected<void, std::string> engine_login(shell::App& app, std::string device_code);

// What a command of the set-up answers when one of its blocking tasks threw, before what it threw.
inline constexpr std::string_view task_failure = "task failed: ";

inline constexpr std::string_view service_running = "Korvo is running on this computer.";
inline constexpr std::string_view service_not_started =
    "Korvo was installed as a service but did not start. Run `korvo status` in a terminal to see why.";

// daemon_install_service: finds the tool, probes the login shell's PATH for the service,
// installs and starts the service and waits for the daemon to answer.
runtime::Task<std::expected<void, std::string>> daemon_install_service(shell::App& app);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::setup
