// The cookie store of korvo-probe's window as a file: a JSON array of objects with
// "name", "value", "domain", "path", "expires" (seconds since the epoch, or null for a
// session cookie), "secure", "httpOnly" and "sameSite". It is read at the start and
// written back in the same form when the probe ends.
#pragma once

#include "shell/app.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::probe {

std::expected<std::vector<shell::Cookie>, std::string> read_cookie_file(const std::filesystem::path& path);

// Replaces the file as a whole, so that a reader never sees half a store.
std::expected<void, std::string> write_cookie_file(const std::filesystem::path& path,
                                                   const std::vector<shell::Cookie>& cookies);

}  // namespace korvo::probe
