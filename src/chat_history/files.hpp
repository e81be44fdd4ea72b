// File-system helpers of the history module: the system's error texts, folder creation,
// and paths as text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvo::chat_history {

// What a path holding a NUL byte fails with: the system would cut the path there.
inline constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";

bool has_nul(const std::filesystem::path& path);

// The system's description of an error number followed by " (os error N)".
std::string os_error(int error);

// Creates the folder and every missing folder above it (modes: the system's default);
// folders that exist already, also when another thread has just made them, are fine.
// The error is the system's error text.
std::expected<void, std::string> make_dirs(const std::filesystem::path& path);

}  // namespace korvo::chat_history
