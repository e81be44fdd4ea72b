// korvo-probe: a headless command-line driver of the program's layers for scripts and
// tests. Every subcommand ends with one last line, "ok <result>" (exit 0) or
// "error <text>" (exit 1); a usage error exits 2.
#pragma once

#include <span>
#include <string_view>

namespace korvo::probe {

using Args = std::span<const std::string_view>;
using Handler = int (*)(Args args);

// Registers a subcommand; used once per subcommand file, at namespace scope.
struct Subcommand {
  Subcommand(std::string_view name, std::string_view usage, Handler handler);
};

// Prints "ok " and the compact JSON result; returns exit status 0.
int ok(std::string_view json);
// Prints "error " and the text with its newlines escaped as "\n"; returns 1.
int error(std::string_view text);
// Prints the usage of a subcommand on standard error; returns 2.
int usage(std::string_view name);

}  // namespace korvo::probe
