// Setting the daemon up as the user's background service and waiting until it answers.
#include "setup/setup.hpp"

#include "base/diagnostic.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"
#include "daemon/daemon.hpp"
#include "korvo_cli/korvo_cli.hpp"
#include "shell/app.hpp"

#include <asio/steady_timer.hpp>

#include <cstdlib>

namespace korvo::setup {
namespace {

using namespace std::chrono_literals;

// With 500 ms pauses the daemon gets at most about sixty hellos before the set-up reports
// `service_not_started`; fewer when a hello itself takes time.
constexpr auto service_wait = 30s;
constexpr auto hello_pause = 500ms;

// Asks the daemon for a hello until it answers or the wait is over; a hello begun just
// before the end still counts.
runtime::Task<bool> wait_for_daemon(std::filesystem::path socket) {
  auto executor = co_await asio::this_coro::executor;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < service_wait) {
    auto asking = daemon::hello(socket);
    daemon::HelloProbe probe = co_await std::move(asking);
    if (probe.kind == daemon::HelloProbe::Kind::hello) {
      co_return true;
    }
    // The pause is an asio timer on the coroutine's own executor, so no thread blocks while
    // waiting.
    asio::steady_timer pause(executor, hello_pause);
    auto pausing = pause.async_wait(asio::use_awaitable);
    co_await std::move(pausing);
  }
  co_return false;
}

}  // namespace

std::expected<void, std::string> install_service(shell::App& app, const std::filesystem::path& tool,
                                                 const std::string& service_path) {
  // `start` runs only after `install` succeeded, and `install`'s error text is returned unchanged;
  // both get the service's PATH.
  if (auto installed = korvo_cli::run_subcommand(app, tool, {"install"}, std::nullopt, service_path); !installed) {
    return installed;
  }
  return korvo_cli::run_subcommand(app, tool, {"start"}, std::nullopt, service_path);
}

runtime::Task<std::expected<void, std::string>> daemon_install_service(shell::App& app) {
  auto& rt = app.runtime();

  // Finding the tool blocks, so it runs on the blocking pool; a throw there becomes `task_failure`
  // followed by what was thrown.
  auto finding = runtime::run_blocking(rt, korvo_cli::require_installed_cli);
  auto ran = co_await std::move(finding);
  auto found = runtime::task_result(std::move(ran), task_failure);
  if (!found) {
    co_return std::unexpected(found.error());
  }
  std::filesystem::path tool = found->path;
  std::optional<std::filesystem::path> folder;
  // A bare file name has no folder, so nothing is put in front of the service's PATH.
  if (tool.has_parent_path()) {
    folder = tool.parent_path();
  }

  // The app's PATH is read here, before the hop, as the fallback; `login_shell_path` never fails,
  // so an error can only come from its task.
  auto probing =
      runtime::run_blocking(rt, [path = base::path_variable(), folder] { return login_shell_path(path, folder); });
  auto service_path = co_await std::move(probing);
  if (!service_path) {
    co_return std::unexpected(std::string(task_failure) + service_path.error());
  }
  // The warning goes to the diagnostic log and to the page, and the set-up goes on.
  if (const auto& warning = service_path->warning) {
    base::diagnostic("set-up: " + *warning);
    korvo_cli::emit_line(app, "Warning: " + *warning);
  }

  auto installing =
      runtime::run_blocking(rt, [&app, tool, path = service_path->path] { return install_service(app, tool, path); });
  auto ran_install = co_await std::move(installing);
  auto installed = runtime::task_result(std::move(ran_install), task_failure);
  if (!installed) {
    co_return std::unexpected(installed.error());
  }

  // Failing here leaves the service installed and started; only the wait is skipped.
  auto socket = daemon::socket_path();
  if (!socket) {
    co_return std::unexpected(socket.error());
  }
  auto waiting = wait_for_daemon(*std::move(socket));
  bool running = co_await std::move(waiting);
  if (!running) {
    co_return std::unexpected(std::string(service_not_started));
  }
  korvo_cli::emit_line(app, service_running);
  co_return std::expected<void, std::string>();
}

}  // namespace korvo::setup
