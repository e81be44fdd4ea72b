/*
 * Builds the JSON message that tells the page about a pending update. pending_payload copies the
 * stored pending record under the state's mutex, and serialize writes its fields in a fixed key
 * order.
 */
#include "updates/updates.hpp"

#include "base/text.hpp"

#include "korvo/ipc/json_writer.hpp"

namespace korvo::updates {

std::string UpdateAvailablePayload::serialize() const {
  std::string out;
  ipc::Writer w(out);
  w.begin_object();
  w.key("version");
  w.string(version);
  w.key("currentVersion");
  w.string(current_version);
  if (notes) {
    w.key("notes");
    w.string(*notes);
  }
  w.key("installing");
  w.boolean(installing);
  w.end_object();
  return out;
}

std::optional<UpdateAvailablePayload> pending_payload(UpdateState& state) {
  // The flag is atomic, so it is read without the mutex.
  const bool installing = state.installing.load();
  std::lock_guard lock(state.mutex);
  if (!state.pending) {
    return std::nullopt;
  }
  UpdateAvailablePayload p{state.pending->version, state.pending->current_version, std::nullopt, installing};
  if (state.pending->notes) {
    // Notes that trim to nothing leave "notes" out.
    if (auto trimmed = base::trim_unicode_space(*state.pending->notes); !trimmed.empty()) {
      p.notes = std::string(trimmed);
    }
  }
  return p;
}

}  // namespace korvo::updates
