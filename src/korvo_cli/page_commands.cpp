// The tool's page commands: detection, the install and the tool's own sign-in.
#include "korvo_cli/korvo_cli.hpp"

#include "shell/app.hpp"

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/json_writer.hpp"

#include <atomic>

namespace korvo::korvo_cli {
namespace {

namespace key = shell::key;
using shell::async;
using Done = std::expected<void, std::string>;

const std::string task_failure = "install task panicked: ";

// One install at a time in the process: a second one is refused, never queued.
std::atomic<bool> install_guard{false};

// Gives the guard back however the install ends, also when its task is dropped.
struct InstallGuardRelease {
  InstallGuardRelease() = default;
  InstallGuardRelease(const InstallGuardRelease&) = delete;
  InstallGuardRelease& operator=(const InstallGuardRelease&) = delete;
  ~InstallGuardRelease() { install_guard.store(false); }
};

std::expected<shell::RawJson, std::string> installed_record(const std::optional<InstalledCli>& found) {
  std::string json;
  ipc::Writer w(json);
  w.begin_object();
  w.key("installed");
  w.boolean(found.has_value());
  w.key("path");
  if (found) {
    ipc::codec::Path::write(w, found->path);
  } else {
    w.null();
  }
  w.key("version");
  if (found && found->version) {
    w.string(*found->version);
  } else {
    w.null();
  }
  w.end_object();
  if (const auto& failure = w.failure()) {
    return std::unexpected(*failure);
  }
  return shell::RawJson{std::move(json)};
}

// The download: the pinned installer script, with its output on the page.
std::expected<void, std::string> run_installer(shell::App& app) {
  const context::Installer& pin = app.context().installer;
  return run_streamed(app, "/bin/sh", {"-c", std::string(installer_script), "sh", pin.url, pin.sha256});
}

// The carried copy first; the download when there is none or it cannot be installed.
runtime::Task<std::expected<void, std::string>> install(shell::App& app) {
  auto bundling = runtime::run_blocking(app.runtime(), [&app] { return install_bundled_cli(app); });
  auto ran = co_await std::move(bundling);
  if (!ran) {
    co_return std::unexpected(task_failure + ran.error());
  }
  const auto& bundled = *ran;
  if (bundled && *bundled) {
    co_return std::expected<void, std::string>();
  }
  if (!bundled) {
    emit_line(app, "bundled install failed (" + bundled.error() + "); downloading instead");
  }
  auto downloading = runtime::run_blocking(app.runtime(), [&app] { return run_installer(app); });
  auto downloaded = co_await std::move(downloading);
  co_return runtime::task_result(std::move(downloaded), task_failure);
}

runtime::Task<std::expected<shell::RawJson, std::string>> detect_korvo_cli(runtime::Runtime& rt) {
  auto detecting = detect_installed_cli(rt);
  auto found = co_await std::move(detecting);
  co_return installed_record(found);
}

runtime::Task<Done> install_korvo_cli(shell::App& app) {
  bool idle = false;
  if (!install_guard.compare_exchange_strong(idle, true)) {
    co_return std::unexpected(std::string(install_running));
  }
  // Given back before the answer, so that a page that calls again at once is served.
  InstallGuardRelease release;
  auto installing = install(app);
  auto result = co_await std::move(installing);
  co_return result;
}

runtime::Task<Done> korvo_cli_login(shell::App& app, std::string device_code, std::string cloud_url,
                                    std::optional<std::string> workspace, std::optional<bool> force) {
  auto detecting = detect_installed_cli(app.runtime());
  auto found = co_await std::move(detecting);
  if (!found) {
    co_return std::unexpected(std::string(not_installed));
  }
  std::vector<std::string> argv{"auth", "login", "--no-browser", "--url", std::move(cloud_url), "--device-code-stdin"};
  if (workspace && !workspace->empty()) {
    argv.push_back("--workspace");
    argv.push_back(*std::move(workspace));
  }
  if (force.value_or(false)) {
    argv.push_back("--force");
  }
  // The code goes on the tool's standard input only: a command line can be read by every
  // user of the machine, and the install log is shown on the page.
  auto signing_in = runtime::run_blocking(
      app.runtime(), [&app, tool = found->path, argv = std::move(argv), code = std::move(device_code)]() mutable {
        return run_streamed(app, tool, std::move(argv), std::move(code));
      });
  auto signed_in = co_await std::move(signing_in);
  co_return runtime::task_result(std::move(signed_in), "login task panicked: ");
}

constexpr std::array table{
    async<"detect_korvo_cli", detect_korvo_cli>(),
    async<"install_korvo_cli", install_korvo_cli>(),
    async<"korvo_cli_login", korvo_cli_login, key::text<"deviceCode">, key::text<"cloudUrl">,
          key::optional_text<"workspace">, key::optional_yes_no<"force">>(),
};

}  // namespace

std::span<const shell::CommandArm> commands() { return table; }

}  // namespace korvo::korvo_cli
