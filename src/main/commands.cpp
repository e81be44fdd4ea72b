#include "main/commands.hpp"

#include "main/zoom.hpp"
#include "shell/app.hpp"
#include "updates/updates.hpp"

namespace korvo::main::command {

void zoom_in(shell::Invoke& invoke) {
  if (auto r = step_zoom_in(*invoke.app); !r) {
    invoke.responder.reject(r.error().message);
    return;
  }
  invoke.responder.resolve_json("null");
}

void desktop_pending_update(shell::Invoke& invoke) {
  auto payload = updates::pending_payload(invoke.app->state<updates::UpdateState>());
  invoke.responder.resolve_json(payload ? payload->serialize() : "null");
}

}  // namespace korvo::main::command
