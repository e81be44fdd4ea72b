// The updater's page commands: "check" answers the offered update under a resource id,
// "download_and_install" installs the update of such an id, reporting the download on a
// channel. Installing this way does not restart the program; the new version runs from
// the next start.
#include "updates/updater.hpp"
#include "updates/updates.hpp"

#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>

namespace korvo::updates {
namespace {

// The updates that "check" answered, by resource id.
struct CheckedUpdates {
  std::mutex mutex;
  std::uint32_t next_rid = 1;
  std::map<std::uint32_t, PendingUpdate> updates;
};

CheckedUpdates& checked() {
  static CheckedUpdates table;
  return table;
}

runtime::Task<void> check(shell::Invoke invoke) {
  auto updater = app_updater(*invoke.app, UpdaterClient::shared);
  if (!updater) {
    invoke.responder.reject(updater.error());
    co_return;
  }
  auto checking = updater->check();
  auto offered = co_await std::move(checking);
  if (!offered) {
    invoke.responder.reject(offered.error());
    co_return;
  }
  const auto& found = *offered;
  if (!found) {
    invoke.responder.resolve_json("null");
    co_return;
  }
  const PendingUpdate& update = *found;
  nlohmann::json answer = {{"currentVersion", update.current_version}, {"version", update.version}};
  answer["date"] = update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr);
  answer["body"] = update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr);
  answer["rawJson"] = nlohmann::json::parse(update.manifest, nullptr, false);
  {
    auto& table = checked();
    std::lock_guard lock(table.mutex);
    answer["rid"] = table.next_rid;
    table.updates.emplace(table.next_rid++, update);
  }
  invoke.responder.resolve_json(answer.dump());
}

runtime::Task<void> download_and_install(shell::Invoke invoke, std::uint32_t rid, shell::Channel channel) {
  std::optional<PendingUpdate> update;
  {
    auto& table = checked();
    std::lock_guard lock(table.mutex);
    if (auto found = table.updates.find(rid); found != table.updates.end()) {
      update = found->second;
    }
  }
  if (!update) {
    invoke.responder.reject("no checked update has the resource id " + std::to_string(rid));
    co_return;
  }
  auto updater = app_updater(*invoke.app, UpdaterClient::own);
  if (!updater) {
    invoke.responder.reject(updater.error());
    co_return;
  }
  // The one guard against two installs at once, shared with the program's own install.
  auto& state = invoke.app->state<UpdateState>();
  if (state.installing.exchange(true)) {
    invoke.responder.reject("an update is already installing");
    co_return;
  }
  // A message the channel refuses (the page that asked is gone) does not stop the install.
  auto report = [channel](std::string json) { [[maybe_unused]] auto sent = channel.send(std::move(json)); };
  DownloadEvents events;
  events.started = [report](std::optional<std::uint64_t> length) {
    nlohmann::json data = {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}};
    report(nlohmann::json{{"event", "Started"}, {"data", data}}.dump());
  };
  events.progress = [report](std::size_t chunk) {
    report(nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump());
  };
  events.finished = [report] { report(R"({"event":"Finished"})"); };
  auto installing = updater->download_and_install(*std::move(update), std::move(events));
  auto installed = co_await std::move(installing);
  state.installing = false;
  if (!installed) {
    invoke.responder.reject(installed.error());
    co_return;
  }
  invoke.responder.resolve_json("null");
}

// Decoded on the main thread, where the call arrives; the download runs as a task.
void start_download(shell::Invoke& invoke, std::uint32_t rid, shell::Channel channel) {
  invoke.app->runtime().spawn(download_and_install(std::move(invoke), rid, std::move(channel)));
}

constexpr std::array updater_commands{
    shell::async<"check", check>(),
    shell::sync<"download_and_install", start_download, shell::key::required<"rid", shell::arg::U32>,
                shell::key::channel<"onEvent">>(),
};

}  // namespace

std::span<const shell::CommandArm> plugin_commands() { return updater_commands; }

}  // namespace korvo::updates
