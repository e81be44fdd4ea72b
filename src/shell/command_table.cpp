/*
 * Runs the first table arm named `name`: a sync arm inline, an async one spawned as a run-time
 * task that takes the moved invoke.
 */
#include "shell/command_table.hpp"

#include "shell/app.hpp"

namespace korvo::shell {

bool run_command(std::span<const CommandArm> table, std::string_view name, Invoke& invoke) {
  for (const CommandArm& arm : table) {
    if (name != arm.name) {
      continue;
    }
    if (arm.sync) {
      arm.sync(invoke);
    } else {
      auto& rt = invoke.app->runtime();
      rt.spawn(arm.async(std::move(invoke)));
    }
    return true;
  }
  return false;
}

}  // namespace korvo::shell
