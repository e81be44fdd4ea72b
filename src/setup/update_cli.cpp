// Replacing the installed tool with the copy this build carries, where the program may.
#include "setup/setup.hpp"

#include "base/files.hpp"
#include "daemon/daemon.hpp"
#include "korvo_cli/korvo_cli.hpp"

namespace korvo::setup {

std::expected<void, std::string> update_cli(shell::App& app, const std::optional<std::filesystem::path>& bundled) {
  auto found = korvo_cli::require_installed_cli();
  if (!found) {
    return std::unexpected(found.error());
  }
  // A tool that a package manager or the system owns is updated the way it came.
  auto rule = daemon::cli_update_hint(found->path);
  if (!rule.updatable) {
    return std::unexpected(rule.update_hint.value_or("This app cannot update Korvo here."));
  }
  if (!bundled) {
    return std::unexpected("This build of the app carries no Korvo CLI. Run `korvo update` in a terminal.");
  }
  if (!found->path.has_parent_path()) {
    return std::unexpected("the installed CLI has no directory");
  }
  korvo_cli::emit_line(app, "Updating " + base::path_text(found->path));
  if (auto installed = korvo_cli::install_binary(*bundled, found->path.parent_path()); !installed) {
    return std::unexpected(installed.error());
  }
  if (auto restarted = korvo_cli::run_subcommand(app, found->path, {"restart"}); !restarted) {
    return restarted;
  }
  return engine_check(app, found->path);
}

}  // namespace korvo::setup
