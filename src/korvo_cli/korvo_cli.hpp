// The companion command-line tool: finding it, running it with its output streamed to the
// page as the install log, installing it for the user, and signing it in.
#pragma once

#include "base/child_process.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvo::shell {
class App;
}

namespace korvo::korvo_cli {

// ---------------------------------------------------------------------------------------
// Finding the tool.

struct InstalledCli {
  std::filesystem::path path;
  std::optional<std::string> version;  // the first line the tool printed for --version
  bool operator==(const InstalledCli&) const = default;
};

// The home folder that the tool is looked for and installed under: HOME exactly as it is
// set, empty or relative too (then it names a folder under the working folder); none when
// HOME is not set. The user database is not asked.
std::optional<std::filesystem::path> tool_home();

// Looks in the user's and the system's usual folders, then asks "which", and probes the
// first tool found for its version. Blocking (it runs child processes): call it on the
// blocking pool. Never fails; none when no tool is found.
std::optional<InstalledCli> find_installed_cli();

// The tool's answer to --version: the first line of its output, trimmed; none when it
// cannot be started, fails, prints nothing or is still running, or still holding its output
// open through a process it started, after 2 s (its process group is killed then). Blocking.
std::optional<std::string> probe_version(const std::filesystem::path& tool);

inline constexpr std::string_view not_installed = "The korvo CLI is not installed yet.";

// `find_installed_cli`, with no tool found as the error `not_installed`. Blocking.
std::expected<InstalledCli, std::string> require_installed_cli();

// `find_installed_cli` on the blocking pool; a search that failed counts as no tool.
runtime::Task<std::optional<InstalledCli>> detect_installed_cli(runtime::Runtime& rt);

// The copy of the tool that this build carries: "bin/korvo" in the resource folder, when
// that is a regular file (links followed). Reads the file system.
std::optional<std::filesystem::path> bundled_cli_path(const shell::App& app);

// ---------------------------------------------------------------------------------------
// The install log: the page event that shows every step of an install, sign-in or set-up.

inline constexpr std::string_view install_log_event = "korvo-install-log";

// An output line of a child: {"stream", "line", "seq"}. Safe from any thread; a line that
// cannot be sent is dropped.
void emit_output_line(shell::App& app, std::string_view stream, std::string_view line, std::uint64_t seq);
// A progress line: {"line"}.
void emit_line(shell::App& app, std::string_view text);

// ---------------------------------------------------------------------------------------
// Running the tool and the installer. Every call blocks: run them on the blocking pool.

// What the tool and the installer are started with: the program's environment less
// KORVO_CONFIG_DIR and KORVO_DATA_DIR (the tool must find its own folders, not the ones a
// developer pointed this program at), PATH replaced when `path` is given, and standard
// input the given bytes or the null device.
base::Command cli_command(const std::filesystem::path& program, std::vector<std::string> args,
                          std::optional<std::string> input = std::nullopt,
                          std::optional<std::string> path = std::nullopt);

// Starts the command without waiting for it; "failed to spawn {program}: {reason}".
std::expected<base::Child, std::string> spawn_cli(const std::filesystem::path& program, std::vector<std::string> args,
                                                  std::optional<std::string> input = std::nullopt,
                                                  std::optional<std::string> path = std::nullopt);

// Runs the command with every line it writes sent to the page as an output line, numbered
// from 0 across both streams, and waits for it. A stream that turns into invalid UTF-8 is
// no longer read. Fails with the spawn error, "installer wait failed: {}", or "{file name}
// exited with status {code or <signal>} — see the log for details".
std::expected<void, std::string> run_streamed(shell::App& app, const std::filesystem::path& program,
                                              std::vector<std::string> args,
                                              std::optional<std::string> input = std::nullopt,
                                              std::optional<std::string> path = std::nullopt);

// `run_streamed` for the tool, after the progress line "$ korvo {args}". Input never
// appears in that line.
std::expected<void, std::string> run_subcommand(shell::App& app, const std::filesystem::path& tool,
                                                std::vector<std::string> args,
                                                std::optional<std::string> input = std::nullopt,
                                                std::optional<std::string> path = std::nullopt);

// ---------------------------------------------------------------------------------------
// Installing the tool.

// Copies `source` into `folder` (made when missing) under its own file name, through a
// hidden temporary file there, with mode 0755, replacing an installed file in one rename.
// Gives the installed path, or "creating {}: {}", "bundled CLI has no file name",
// "copying {} → {}: {}", "making {} executable: {}" or "installing {}: {}".
std::expected<std::filesystem::path, std::string> install_binary(const std::filesystem::path& source,
                                                                 const std::filesystem::path& folder);

// Installs the carried copy into $HOME/.local/bin and, when that folder is not on PATH,
// adds the PATH block to the user's existing shell profiles, reporting each step as a
// progress line. None when there is no carried copy or no HOME.
std::expected<std::optional<std::filesystem::path>, std::string> install_bundled_cli(shell::App& app);

// Whether one of the ':'-separated entries of `path` is `folder`, byte for byte.
bool path_lists(std::string_view path, std::string_view folder);

// The block that puts `folder` on PATH in a shell profile, and the text that marks it.
inline constexpr std::string_view profile_marker = "Added by Korvo Desktop";
std::string path_block(const std::filesystem::path& folder);

// The shell script that downloads the installer over HTTPS, checks its SHA-256 and runs
// it; the address and digest reach it as its positional parameters $1 and $2, never as
// part of its text.
extern const std::string_view installer_script;

inline constexpr std::string_view install_running =
    "Korvo is already setting up the korvo CLI \u2014 please wait for it to finish, then try again.";

// ---------------------------------------------------------------------------------------
// The page commands as the dispatcher runs them.

std::span<const shell::CommandArm> commands();

}  // namespace korvo::korvo_cli
