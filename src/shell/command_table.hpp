// The program's page commands as tables of arms: each subsystem lists its own commands
// with how each runs, and the dispatcher joins the tables into one.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvo::shell {

// A command that runs on the main thread inside the dispatcher and has answered before
// the dispatcher returns.
using SyncCommand = void (*)(Invoke&);
// A command that runs as a task of the run-time, which owns the command from then on:
// nothing cancels it, and it answers even when the page that called is gone.
using AsyncCommand = runtime::Task<void> (*)(Invoke);

struct CommandArm {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

constexpr CommandArm sync_command(std::string_view name, SyncCommand run) { return {name, run, nullptr}; }
constexpr CommandArm async_command(std::string_view name, AsyncCommand run) { return {name, nullptr, run}; }

// The arms of several tables in one.
template <std::size_t... N>
constexpr std::array<CommandArm, (N + ...)> join_commands(const std::array<CommandArm, N>&... tables) {
  std::array<CommandArm, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(tables.begin(), tables.end(), all.begin() + at), at += N), ...);
  return all;
}

// True when no name stands in `table` twice.
constexpr bool names_unique(std::span<const CommandArm> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].name == table[j].name) {
        return false;
      }
    }
  }
  return true;
}

// Runs the arm whose name is the command's, compared whole and case-sensitively; false,
// with the command untouched, when there is none.
bool run_command(std::span<const CommandArm> table, Invoke& invoke);

// Answers with a JSON text or an error text.
void answer(const Invoke& invoke, std::expected<std::string, std::string> result);
// Answers a command whose success has no value: null, or the error text.
void answer_done(const Invoke& invoke, const std::expected<void, std::string>& result);

}  // namespace korvo::shell
