#pragma once

#include "updates/state.hpp"

#include <optional>
#include <string>

namespace korvo::updates {

// What the page is told about a pending update: {"version","currentVersion","notes",
// "installing"}, "notes" left out when there are none or only white space.
struct UpdateAvailablePayload {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  bool installing = false;

  std::string serialize() const;
};

// The payload of the pending update, or none.
std::optional<UpdateAvailablePayload> pending_payload(UpdateState& state);

}  // namespace korvo::updates
