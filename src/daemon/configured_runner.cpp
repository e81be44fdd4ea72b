// Reading runners out of the daemon's configuration document. An entry that is not a
// usable runner is skipped, never an error: the configuration is the daemon's, and one
// odd entry must not hide the others.
#include "daemon/daemon.hpp"

namespace korvo::daemon {
namespace {

const std::string* string_member(const ipc::Value& object, std::string_view key) {
  const ipc::Value* v = object.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::optional<ConfiguredRunner> runner_of(const ipc::Value& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  const std::string* name = string_member(entry, "name");
  const std::string* id_text = string_member(entry, "runner_id");
  if (!name || !id_text) {
    return std::nullopt;
  }
  auto id = ipc::Uuid::parse(*id_text);
  if (!id) {
    return std::nullopt;
  }
  const ipc::Value* workspace = entry.find("workspace");
  const std::string* working_dir = workspace ? string_member(*workspace, "working_dir") : nullptr;
  if (!working_dir) {
    return std::nullopt;
  }
  ConfiguredRunner runner;
  runner.name = *name;
  runner.runner_id = *id;
  if (const std::string* s = string_member(entry, "workspace_slug")) {
    runner.workspace_slug = *s;
  }
  if (const std::string* s = string_member(entry, "project_slug")) {
    runner.project_slug = *s;
  }
  runner.working_dir = *working_dir;
  const ipc::Value* agent = entry.find("agent");
  const std::string* kind = agent ? string_member(*agent, "kind") : nullptr;
  runner.agent = kind ? *kind : "zirir";
  return runner;
}

}  // namespace

std::optional<ConfiguredRunner> next_configured_runner(std::span<const ipc::Value>& rest) {
  while (!rest.empty()) {
    const ipc::Value& entry = rest.front();
    rest = rest.subspan(1);
    if (auto runner = runner_of(entry)) {
      return runner;
    }
  }
  return std::nullopt;
}

}  // namespace korvo::daemon
