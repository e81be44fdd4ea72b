// Signing the tool out, and its agent engine in.
#include "setup/setup.hpp"

#include "korvo_cli/korvo_cli.hpp"

namespace korvo::setup {

std::expected<void, std::string> cli_logout(shell::App& app, bool local_only) {
  auto found = korvo_cli::require_installed_cli();
  if (!found) {
    return std::unexpected(found.error());
  }
  std::vector<std::string> args{"auth", "logout"};
  if (local_only) {
    args.push_back("--local-only");
  }
  return korvo_cli::run_subcommand(app, found->path, std::move(args));
}

std::expected<void, std::string> engine_login(shell::App& app, std::string device_code) {
  auto found = korvo_cli::require_installed_cli();
  if (!found) {
    return std::unexpected(found.error());
  }
  // The code travels on standard input only, never in the command line or the log.
  return korvo_cli::run_subcommand(app, found->path, {"login", "--engine", "--device-code-stdin"},
                                   std::move(device_code));
}

}  // namespace korvo::setup
