// Start-up: from the build settings to a registered application builder and a built
// context, in the order the program relies on.
#pragma once

#include "context/context.hpp"
#include "main/build_settings.hpp"
#include "shell/builder.hpp"

#include <expected>
#include <memory>
#include <string>

namespace korvo::main {

// A failed start: "Error: " and this debug form go to standard error, status 1.
struct StartError {
  std::string debug;
};

struct Prepared {
  shell::Builder builder;
  context::AppContext context;
};

// Prints the start line (and the page-base warning), checks the build settings, builds
// the state objects and the context, and registers plugins, state objects and handlers.
// Conditions held impossible stop the process with status 101.
std::expected<Prepared, StartError> prepare(const BuildSettings& settings,
                                            std::unique_ptr<context::AssetProvider> assets);

}  // namespace korvo::main
