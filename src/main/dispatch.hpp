// The dispatcher of the program's own page commands.
#pragma once

#include "shell/command_table.hpp"
#include "shell/invoke.hpp"

#include <span>

namespace korvo::main {

// Takes a page command by name: the synchronous arms answer before it returns, the
// others run as tasks and answer later. False, with the command untouched, when the name
// is none of the program's own.
bool dispatch_command(shell::Invoke& invoke);

// Every arm of the program's commands, each name once.
std::span<const shell::CommandArm> command_table();

}  // namespace korvo::main
