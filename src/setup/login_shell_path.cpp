// The PATH that the user's login shell sets up, for the service: a terminal's PATH, with
// the folders that the user's profile adds (version managers, ~/.local/bin, ...), which
// a program started from the desktop often lacks.
#include "setup/setup.hpp"

#include "base/child_process.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "korvo_cli/korvo_cli.hpp"

#include <cstdlib>
#include <vector>

namespace korvo::setup {
namespace {

constexpr std::string_view begin_marker = "__KORVO_PATH_BEGIN__";
constexpr std::string_view end_marker = "__KORVO_PATH_END__";
constexpr std::string_view probe_command = "printf '__KORVO_PATH_BEGIN__%s__KORVO_PATH_END__' \"$PATH\"";
// The output is put together again from its lines: none may come in pieces.
static_assert(login_shell_output_limit <= base::line_piece_limit);

// The PATH one shell prints between the markers, or none when it cannot be started, runs
// or prints past its limits or prints no PATH. Whatever its login scripts print around the markers is
// ignored, and so is its exit status.
std::optional<std::string> shell_path(const std::filesystem::path& shell) {
  std::string output;
  auto ended = base::run(
      {.program = shell,
       .args = {"-lc", std::string(probe_command)},
       .err_to_null = true,
       .output_limit = login_shell_output_limit},
      [&](base::Stream stream, std::string_view line) {
        if (stream == base::Stream::out) {
          output.append(line).push_back('\n');
        }
        return true;
      },
      login_shell_limit);
  if (!ended || ended->how == base::Ending::How::timed_out || ended->how == base::Ending::How::too_much_output) {
    return std::nullopt;
  }
  std::string text = base::lossy_utf8(output);
  auto begin = text.find(begin_marker);
  if (begin == std::string::npos) {
    return std::nullopt;
  }
  begin += begin_marker.size();
  auto end = text.find(end_marker, begin);
  if (end == std::string::npos) {
    return std::nullopt;
  }
  auto path = base::trim_unicode_space(std::string_view(text).substr(begin, end - begin));
  if (path.empty()) {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace

ServicePath login_shell_path(std::string_view app_path, const std::optional<std::filesystem::path>& tool_folder) {
  std::vector<std::filesystem::path> shells;
  const char* user_shell = std::getenv("SHELL");
  bool user_shell_set = user_shell != nullptr && *user_shell != '\0';
  if (user_shell_set) {
    shells.emplace_back(user_shell);
  }
  for (const char* fallback : {"/bin/bash", "/bin/sh"}) {
    bool listed = false;
    for (const auto& shell : shells) {
      listed = listed || daemon::same_path(shell, fallback);
    }
    if (!listed) {
      shells.emplace_back(fallback);
    }
  }

  ServicePath result;
  bool answered = false;
  for (std::size_t i = 0; i < shells.size() && !answered; ++i) {
    auto path = shell_path(shells[i]);
    if (!path) {
      continue;
    }
    answered = true;
    result.path = *std::move(path);
    if (i != 0 || !user_shell_set) {
      std::string wanted = user_shell_set ? base::path_text(user_shell) : "$SHELL is not set";
      result.warning = "Could not read PATH from your login shell (" + wanted + "); used " +
                       base::path_text(shells[i]) + " instead.";
    }
  }
  if (!answered) {
    result.path = std::string(app_path);
    result.warning =
        "Could not read PATH from your login shell; the service uses the app's PATH. If a runner cannot find its "
        "agent, run `korvo install` from a terminal.";
  }

  if (tool_folder) {
    std::string folder = base::path_text(*tool_folder);
    if (!korvo_cli::path_lists(result.path, folder)) {
      result.path = result.path.empty() ? folder : folder + ":" + result.path;
    }
  }
  return result;
}

}  // namespace korvo::setup
