// Finding the installed command-line tool and asking it for its version, and the copy of
// the tool that this build carries.
#include "korvo_cli/korvo_cli.hpp"

#include "base/child_process.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace korvo::korvo_cli {
namespace {

using namespace std::chrono_literals;

// The first line that the command writes on its standard output, as text and trimmed,
// when it exits with code 0; none when it prints nothing there or the line is blank.
// Standard error is read and dropped. The environment is the program's own, unchanged.
// A command that prints more than a reader's piece in all is no answer (as one that fills
// its pipe before it exits would be): a longer first line would come in pieces, and its
// first piece is not the line.
std::optional<std::string> first_output_line(base::Command command, std::optional<std::chrono::milliseconds> limit) {
  command.output_limit = base::line_piece_limit;
  std::optional<std::string> first;
  // Both streams are read to their end, so that the tool never meets a closed pipe.
  auto ended = base::run(
      command,
      [&](base::Stream stream, std::string_view line) {
        if (stream == base::Stream::out && !first) {
          first.emplace(line);
        }
        return true;
      },
      limit);
  if (!ended || !ended->success() || !first) {
    return std::nullopt;
  }
  std::string text = base::lossy_utf8(*first);
  std::string_view trimmed = base::trim_unicode_space(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

bool regular_file(const std::filesystem::path& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool executable_file(const std::filesystem::path& path) {
  struct stat st{};
  return regular_file(path, st) && (st.st_mode & 0111) != 0;
}

std::optional<std::filesystem::path> which_korvo() {
  auto line = first_output_line({.program = "which", .args = {"korvo"}, .search_path = true}, std::nullopt);
  if (!line) {
    return std::nullopt;
  }
  return std::filesystem::path(*line);
}

}  // namespace

std::optional<std::string> probe_version(const std::filesystem::path& tool) {
  // A tool that hangs is killed at the limit together with anything it started that still
  // holds its output open.
  return first_output_line({.program = tool, .args = {"--version"}}, 2000ms);
}

std::optional<std::filesystem::path> tool_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(home);
}

std::optional<InstalledCli> find_installed_cli() {
  std::vector<std::filesystem::path> candidates;
  if (auto home = tool_home()) {
    candidates.push_back(*home / ".local" / "bin" / "korvo");
    candidates.push_back(*home / ".cargo" / "bin" / "korvo");
  }
  candidates.emplace_back("/usr/local/bin/korvo");
  candidates.emplace_back("/home/linuxbrew/.linuxbrew/bin/korvo");
  for (const auto& candidate : candidates) {
    if (executable_file(candidate)) {
      return InstalledCli{candidate, probe_version(candidate)};
    }
  }
  auto found = which_korvo();
  if (!found) {
    return std::nullopt;
  }
  return InstalledCli{*found, probe_version(*found)};
}

std::expected<InstalledCli, std::string> require_installed_cli() {
  auto found = find_installed_cli();
  if (!found) {
    return std::unexpected(std::string(not_installed));
  }
  return *std::move(found);
}

runtime::Task<std::optional<InstalledCli>> detect_installed_cli(runtime::Runtime& rt) {
  auto searching = runtime::run_blocking(rt, find_installed_cli);
  auto found = co_await std::move(searching);
  co_return found ? *std::move(found) : std::nullopt;
}

std::optional<std::filesystem::path> bundled_cli_path(const shell::App& app) {
  auto resources = app.resource_dir();
  if (!resources) {
    return std::nullopt;
  }
  auto path = *resources / "bin" / "korvo";
  struct stat st{};
  if (!regular_file(path, st)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace korvo::korvo_cli
