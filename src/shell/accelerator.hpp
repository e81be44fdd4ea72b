// Menu accelerators as the program writes them: modifiers and one key joined by "+",
// such as "CmdOrCtrl+Shift+=". "CmdOrCtrl" is the Ctrl key on this platform.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvo::shell {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // One character as written ("=", "0", "a") or a key's name ("F5", "Delete").
  std::string key;
};

// Modifier names are read without regard to case; a "+" key is written as "CmdOrCtrl++".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace korvo::shell
