// The dispatcher of the program's own page commands.
#pragma once

#include "shell/invoke.hpp"

namespace korvo::main {

// Takes a page command by name: the synchronous arms answer before it returns, the
// others run as tasks and answer later. False, with the command untouched, when the name
// is none of the program's own.
bool dispatch_command(shell::Invoke& invoke);

}  // namespace korvo::main
