// Reading the settings file with what the writers need to know beside the record.
#pragma once

#include "account_settings/account_settings.hpp"

#include <filesystem>

namespace korvo::account_settings {

struct SettingsRead {
  AccountSettings settings;  // the default record unless the file was read and parsed
  bool unusable = false;     // the file was read but is not of the settings form
};

SettingsRead read_settings_file(const std::filesystem::path& path);

}  // namespace korvo::account_settings
