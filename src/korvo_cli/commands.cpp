// The tool's page commands: detection, the install and the tool's own sign-in.
#include "korvo_cli/korvo_cli.hpp"

#include "shell/app.hpp"

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/json_writer.hpp"

#include <atomic>

namespace korvo::korvo_cli::command {
namespace {

using shell::Args;
namespace arg = shell::arg;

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

std::expected<std::string, std::string> installed_record(const std::optional<InstalledCli>& found) {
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
  if (w.failure()) {
    return std::unexpected(*w.failure());
  }
  return json;
}

// The download: the pinned installer script, with its output on the page.
std::expected<void, std::string> run_installer(shell::App& app) {
  const context::Installer& pin = app.context().installer;
  return run_streamed(app, "/bin/sh", {"-c", std::string(installer_script), "sh", pin.url, pin.sha256});
}

// The carried copy first; the download when there is none or it cannot be installed.
runtime::Task<std::expected<void, std::string>> install(shell::App& app) {
  auto bundling = run_blocking(app.runtime(), [&app] { return install_bundled_cli(app); });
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
  auto downloading = run_blocking(app.runtime(), [&app] { return run_installer(app); });
  auto downloaded = co_await std::move(downloading);
  co_return task_result(std::move(downloaded), task_failure);
}

}  // namespace

runtime::Task<void> detect_korvo_cli(shell::Invoke invoke) {
  auto detecting = detect_installed_cli(invoke.app->runtime());
  auto found = co_await std::move(detecting);
  shell::answer(invoke, installed_record(found));
}

runtime::Task<void> install_korvo_cli(shell::Invoke invoke) {
  bool idle = false;
  if (!install_guard.compare_exchange_strong(idle, true)) {
    invoke.responder.reject(std::string(install_running));
    co_return;
  }
  std::expected<void, std::string> result;
  {
    // Given back before the answer, so that a page that calls again at once is served.
    InstallGuardRelease release;
    auto installing = install(*invoke.app);
    result = co_await std::move(installing);
  }
  shell::answer_done(invoke, result);
}

runtime::Task<void> korvo_cli_login(shell::Invoke invoke) {
  Args args(invoke);
  auto device_code = args.required<arg::Text>("deviceCode");
  auto cloud_url = args.required<arg::Text>("cloudUrl");
  auto workspace = args.optional<arg::Text>("workspace");
  auto force = args.optional<arg::Bool>("force");
  if (args.rejected()) {
    co_return;
  }
  shell::App& app = *invoke.app;
  auto detecting = detect_installed_cli(app.runtime());
  auto found = co_await std::move(detecting);
  if (!found) {
    invoke.responder.reject(std::string(not_installed));
    co_return;
  }
  std::vector<std::string> argv{"auth", "login", "--no-browser", "--url", *std::move(cloud_url), "--device-code-stdin"};
  if (workspace && !workspace->empty()) {
    argv.push_back("--workspace");
    argv.push_back(*std::move(workspace));
  }
  if (force.value_or(false)) {
    argv.push_back("--force");
  }
  // The code goes on the tool's standard input only: a command line can be read by every
  // user of the machine, and the install log is shown on the page.
  auto signing_in = run_blocking(
      app.runtime(), [&app, tool = found->path, argv = std::move(argv), code = *std::move(device_code)]() mutable {
        return run_streamed(app, tool, std::move(argv), std::move(code));
      });
  auto signed_in = co_await std::move(signing_in);
  shell::answer_done(invoke, task_result(std::move(signed_in), "login task panicked: "));
}

}  // namespace korvo::korvo_cli::command

namespace korvo::korvo_cli {}  // namespace korvo::korvo_cli
