// Where the application's resources (licences, the carried tool) are when the build names
// no folder: "resources" beside the running executable. The GTK shell and korvo-probe's
// headless run both follow this rule, so that a script reaches the same files the program
// does.
#pragma once

#include "shell/app.hpp"

#include <filesystem>

namespace korvo::shell {

// Fails with "unknown path" when the running executable cannot be found.
Result<std::filesystem::path> resources_beside_executable();

}  // namespace korvo::shell
