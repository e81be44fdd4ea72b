// Whether the program may replace the installed command-line tool in place. Folders that a
// package manager or an administrator owns are never touched, whatever the access test says.
#include "daemon/daemon.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

#include "korvo/ipc/client.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

namespace korvo::daemon {
namespace {

// The folder that holds the tool: the path without its last component, or the empty path
// when it has none (a bare name, or the root).
std::filesystem::path parent_folder(const std::filesystem::path& tool) {
  std::string_view text = tool.native();
  while (text.size() > 1 && text.ends_with('/')) {
    text.remove_suffix(1);
  }
  std::size_t slash = text.rfind('/');
  if (text == "/" || text.empty()) {
    return {};
  }
  if (slash == std::string_view::npos) {
    return {};
  }
  std::string_view parent = text.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) {
    parent.remove_suffix(1);
  }
  if (parent.empty()) {
    return "/";
  }
  return std::filesystem::path(std::string(parent));
}

bool managed_elsewhere(const std::string& lower) {
  static constexpr std::array<std::string_view, 6> prefixes{"/usr/bin", "/usr/local/bin",  "/bin",
                                                            "/opt/",    "/home/linuxbrew", "/opt/homebrew"};
  if (lower.find("program files") != std::string::npos) {
    return true;
  }
  for (auto prefix : prefixes) {
    if (std::string_view(lower).starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

bool writable(const std::filesystem::path& folder) {
  const std::string& bytes = folder.native();
  if (bytes.find('\0') != std::string::npos) {
    return false;
  }
  return access(bytes.c_str(), W_OK) == 0;
}

}  // namespace

CliUpdateRule cli_update_hint(const std::optional<std::filesystem::path>& tool) {
  if (!tool) {
    return {};
  }
  std::filesystem::path folder = parent_folder(*tool);
  std::string shown = base::path_text(folder);
  if (!managed_elsewhere(base::ascii_lowercase(shown)) && writable(folder)) {
    return {.updatable = true, .update_hint = std::nullopt};
  }
  return {.updatable = false,
          .update_hint = "Korvo is installed in " + shown +
                         ", which this app cannot update. Update it the way it was installed (for example `korvo "
                         "update`, or a new installer)."};
}

}  // namespace korvo::daemon
