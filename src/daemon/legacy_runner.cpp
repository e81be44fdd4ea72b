/*
 * Turns elements of the older layout's runner array into LegacyEngineRunner values.
 * next_legacy_runner walks the cursor and asks runner_of about each element in turn. runner_of
 * keeps an element only if it is a table with string name and project_slug and a workspace table
 * holding a string working_dir. Elements that fail any of these checks are skipped silently and
 * are not reported.
 */
#include "daemon/legacy_runner.hpp"

namespace korvo::daemon {
namespace {

std::optional<std::string> string_of(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return node->as_string()->get();
}

std::optional<LegacyEngineRunner> runner_of(const toml::node& element) {
  const toml::table* table = element.as_table();
  if (table == nullptr) {
    return std::nullopt;
  }
  auto name = string_of(*table, "name");
  if (!name) {
    return std::nullopt;
  }
  std::optional<ipc::Uuid> runner_id;
  // runner_id is optional: a missing, non-string or unparsable id leaves it empty rather than
  // dropping the runner.
  if (auto id_text = string_of(*table, "runner_id")) {
    if (auto id = ipc::Uuid::parse(*id_text)) {
      runner_id = *id;
    }
  }
  auto project = string_of(*table, "project_slug");
  if (!project) {
    return std::nullopt;
  }
  const toml::node* workspace = table->get("workspace");
  const toml::table* workspace_table = workspace ? workspace->as_table() : nullptr;
  auto working_dir = workspace_table ? string_of(*workspace_table, "working_dir") : std::nullopt;
  if (!working_dir) {
    return std::nullopt;
  }
  return LegacyEngineRunner{.name = *std::move(name),
                            .runner_id = runner_id,
                            .project = *std::move(project),
                            .working_dir = *std::move(working_dir)};
}

}  // namespace

std::optional<LegacyEngineRunner> next_legacy_runner(LegacyRunnerCursor& cursor) {
  while (cursor.pos != cursor.end) {
    const toml::node& element = *cursor.pos;
    // The cursor moves before the check, so a skipped element is never looked at again and the
    // next call resumes right after a returned runner.
    ++cursor.pos;
    if (auto runner = runner_of(element)) {
      return runner;
    }
  }
  return std::nullopt;
}

}  // namespace korvo::daemon
