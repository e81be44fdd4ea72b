// The agent engine that the tool manages: asked for quietly, installed when missing.
#include "setup/setup.hpp"

#include "korvo_cli/korvo_cli.hpp"

namespace korvo::setup {

std::expected<void, std::string> engine_check(shell::App& app, const std::filesystem::path& tool) {
  // Only the exit status tells; what the tool prints here is not for the page.
  auto asked =
      base::run(korvo_cli::cli_command(tool, {"engine", "path"}), [](base::Stream, std::string_view) { return true; });
  if (asked && asked->success()) {
    return {};
  }
  return korvo_cli::run_subcommand(app, tool, {"engine", "install"});
}

std::expected<void, std::string> ensure_engine(shell::App& app) {
  auto found = korvo_cli::require_installed_cli();
  if (!found) {
    return std::unexpected(found.error());
  }
  return engine_check(app, found->path);
}

}  // namespace korvo::setup
