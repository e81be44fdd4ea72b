// Pointing a runner at a working folder under the engine's task root.
#include "runtime/frame_warning.hpp"

#include "daemon/daemon.hpp"

#include "base/files.hpp"

#include "korvo/ipc/client.hpp"

#include <algorithm>

namespace korvo::daemon {
namespace {

// Slugs and names come from the daemon and are used as they are, so a "/" inside one
// gives a deeper folder. One that would lead out of the task root is refused: a ".."
// piece climbs out, and a piece that begins with "/" replaces the root when joined.
bool stays_inside(std::string_view piece) {
  if (piece.starts_with('/')) {
    return false;
  }
  std::size_t i = 0;
  while (i <= piece.size()) {
    std::size_t end = piece.find('/', i);
    if (end == std::string_view::npos) {
      end = piece.size();
    }
    if (piece.substr(i, end - i) == "..") {
      return false;
    }
    i = end + 1;
  }
  return true;
}

}  // namespace

runtime::Task<PageResult> daemon_engine_runner_rebind(std::string runner) {
  auto reading_settings = engine_settings();
  auto settings = co_await std::move(reading_settings);
  if (!settings) {
    co_return std::unexpected(settings.error());
  }
  auto reading_runners = configured_runners();
  auto runners = co_await std::move(reading_runners);
  if (!runners) {
    co_return std::unexpected(runners.error());
  }
  const std::filesystem::path& task_root = settings->task_root;

  auto found =
      std::find_if(runners->begin(), runners->end(), [&](const ConfiguredRunner& r) { return r.name == runner; });
  if (found == runners->end()) {
    co_return std::unexpected("no runner named " + runner + " on this computer");
  }
  auto as_json = [](const std::filesystem::path& folder) -> PageResult {
    auto json = ipc::encode<ipc::codec::Path>(folder);
    if (!json) {
      return std::unexpected("JSON error: " + json.error().message);
    }
    return shell::RawJson{*std::move(json)};
  };
  if (path_is_under(found->working_dir, task_root)) {
    co_return as_json(found->working_dir);
  }

  std::vector<std::filesystem::path> occupied;
  occupied.reserve(runners->size());
  for (const auto& r : *runners) {
    occupied.push_back(r.working_dir);
  }
  std::string workspace = found->workspace_slug.value_or("default");
  std::string leaf = found->project_slug.value_or(found->name);
  if (!stays_inside(workspace) || !stays_inside(leaf)) {
    co_return std::unexpected("refusing to place runner " + runner + " outside the task root " +
                              base::path_text(task_root));
  }
  std::filesystem::path base = task_root / workspace;
  std::filesystem::path folder = base / leaf;
  for (std::uint64_t n = 2; folder_in_use(occupied, folder); ++n) {
    folder = base / (leaf + "-" + std::to_string(n));
  }

  auto setting = set_runner_working_dir(runner, folder);
  auto set = co_await std::move(setting);
  if (!set) {
    co_return std::unexpected(set.error());
  }
  co_return as_json(folder);
}

}  // namespace korvo::daemon
