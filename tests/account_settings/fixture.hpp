// A private application folder per test and direct access to an account's settings file.
#pragma once

#include "account_settings/account_settings.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvo::account_settings::test {

namespace fs = std::filesystem;
using korvo::testing::mode_of;
using korvo::testing::read_text;
using korvo::testing::write_text;

class SettingsTest : public korvo::testing::AppTreeTest {
public:
  fs::path account_folder(std::string_view account = "abc") const {
    return paths.accounts / *base::account_folder_name(account);
  }
  fs::path file(std::string_view account = "abc") const { return account_folder(account) / "settings.json"; }

  // The names in the account folder, sorted.
  std::vector<std::string> folder_names(std::string_view account = "abc") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(account_folder(account))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace korvo::account_settings::test
