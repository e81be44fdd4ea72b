/*
 * Parses an accelerator by taking the key from after the last "+" and reading each piece before it
 * as a modifier, compared without regard to ASCII case. An empty key or the first unknown modifier
 * fails with the whole text quoted.
 */
#include "shell/accelerator.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <vector>

namespace korvo::shell {
namespace {

bool is_any(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return base::ascii_iequals(name, n); });
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
  };
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // The key comes last; a trailing "++" is the "+" key itself.
  std::string_view key;
  // "CmdOrCtrl+Shift+=" gives key "=" and rest "CmdOrCtrl+Shift"; "Ctrl++" gives key "+" and rest
  // "Ctrl".
  if (rest.ends_with("++")) {
    key = "+";
    rest.remove_suffix(2);
  } else if (auto plus = rest.rfind('+'); plus != std::string_view::npos) {
    key = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  } else {
    key = rest;
    rest = {};
  }
  if (key.empty()) {
    return fail("no key");
  }
  Accelerator a;
  a.key = std::string(key);
  // A repeated modifier just sets its flag again; an empty piece, as in "Ctrl++Shift+a", fails as
  // an unknown modifier.
  while (!rest.empty()) {
    auto plus = rest.find('+');
    auto name = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    if (is_any(name, {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"})) {
      a.control = true;
    } else if (is_any(name, {"Shift"})) {
      a.shift = true;
    } else if (is_any(name, {"Alt", "Option"})) {
      a.alt = true;
    } else if (is_any(name, {"Super", "Meta", "Cmd", "Command"})) {
      a.super = true;
    } else {
      return fail("unknown modifier \"" + std::string(name) + "\"");
    }
  }
  return a;
}

}  // namespace korvo::shell
