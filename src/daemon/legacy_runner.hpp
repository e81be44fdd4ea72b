// Runners of the older local layout's configuration file. Apart from the module's header
// so that only the migration pulls in the TOML reader.
#pragma once

#include "daemon/daemon.hpp"

#include <toml++/toml.h>

#include <optional>

namespace korvo::daemon {

// A cursor over the elements of the file's "runner" array.
struct LegacyRunnerCursor {
  toml::array::const_iterator pos;
  toml::array::const_iterator end;
};

// The next element that is a usable runner, moving the cursor past every element it
// looks at; none when the elements are used up. Only TOML strings count as text.
std::optional<LegacyEngineRunner> next_legacy_runner(LegacyRunnerCursor& cursor);

}  // namespace korvo::daemon
