// Canonical paths, which the migration compares with their roots before it acts on them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvo::migration {

// The absolute path with every symbolic link, "." and ".." resolved; the path must exist.
// The error is the system's error text.
std::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& path);

}  // namespace korvo::migration
