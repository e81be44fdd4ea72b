#include "shell/command_table.hpp"

#include "shell/app.hpp"

namespace korvo::shell {

bool run_command(std::span<const CommandArm> table, Invoke& invoke) {
  for (const CommandArm& arm : table) {
    if (invoke.command != arm.name) {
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

void answer(const Invoke& invoke, std::expected<std::string, std::string> result) {
  if (result) {
    invoke.responder.resolve_json(*std::move(result));
  } else {
    invoke.responder.reject(std::move(result.error()));
  }
}

void answer_done(const Invoke& invoke, const std::expected<void, std::string>& result) {
  if (result) {
    invoke.responder.resolve_json("null");
  } else {
    invoke.responder.reject(result.error());
  }
}

}  // namespace korvo::shell
