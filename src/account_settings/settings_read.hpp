// Reading the settings file with what the writers need to know beside the record.
#pragma once

#include "account_settings/account_settings.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korvo::account_settings {

// The largest settings file that is read. The rules keep a file of ours under 24 MiB
// (every list full, every text at its longest with every character escaped); real files
// are a few KiB.
inline constexpr std::uint64_t max_file_bytes = std::uint64_t{64} * 1024 * 1024;

// Before the description of a task of the blocking pool that gave no value.
inline constexpr std::string_view task_failure = "account settings: ";

struct SettingsRead {
  AccountSettings settings;  // the default record unless the file was read and parsed
  bool unusable = false;     // the file is there but is not of the settings form
  // "reading {path}: {reason}" when the file is there but could not be read (no
  // permission, an input/output error, a lease that its holder kept): a writer must not
  // replace what it has not seen. A folder in its place is no such file.
  std::string unreadable;
};

SettingsRead read_settings_file(const std::filesystem::path& path);

// `store` into the settings file at `path`, for a writer that has the path already.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& path,
                                                     const AccountSettings& settings);

}  // namespace korvo::account_settings
