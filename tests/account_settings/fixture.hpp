// A private application folder per test, direct access to an account's settings file, and
// the commands run to their end from the test's thread.
#pragma once

#include "account_settings/account_settings.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"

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

// Each test gets its own application tree from AppTreeTest, reached through `paths`, and its own
// runtime.
class SettingsTest : public korvo::testing::AppTreeTest {
public:
  fs::path account_folder(std::string_view account = "abc") const {
    // Dereferences the folder name without checking it, so the account name must be one
    // account_folder_name accepts; "abc" is the default.
    return paths.accounts / *base::account_folder_name(account);
  }
  fs::path file(std::string_view account = "abc") const { return account_folder(account) / "settings.json"; }

  // The names in the account folder, sorted.
  std::vector<std::string> folder_names(std::string_view account = "abc") const {
    std::vector<std::string> out;
    // directory_iterator gives no fixed order, so the names are sorted to make comparisons stable.
    for (const auto& e : fs::directory_iterator(account_folder(account))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The commands and `update` as a caller on one thread sees them.
  auto approval_modes(const base::AppPaths& p, std::string_view account) {
    // Each wrapper copies the account into a std::string, since the command takes its arguments by
    // value, and blocks until the task has finished.
    return run(account_settings::approval_modes(rt, p, std::string(account)));
  }
  auto save_approval_modes(const base::AppPaths& p, std::string_view account, ApprovalModes modes) {
    return run(account_settings::save_approval_modes(rt, p, std::string(account), std::move(modes)));
  }
  auto load_notices(const base::AppPaths& p, std::string_view account) {
    return run(account_settings::load_notices(rt, p, std::string(account)));
  }
  auto record_notices(const base::AppPaths& p, std::string_view account, Notices notices) {
    return run(account_settings::record_notices(rt, p, std::string(account), std::move(notices)));
  }
  auto dismiss_notices(const base::AppPaths& p, std::string_view account, std::vector<std::string> keys) {
    return run(account_settings::dismiss_notices(rt, p, std::string(account), std::move(keys)));
  }
  // Unlike the other commands, update takes a base folder rather than the application paths.
  auto update(const fs::path& base, std::string_view account, Change change) {
    return run(account_settings::update(rt, base, std::string(account), std::move(change)));
  }

  // The runtime every command in the test runs on.
  runtime::Runtime rt{4};

private:
  template <class T>
  T run(runtime::Task<T> task) {
    // Drives the task on `rt` to completion from the test's thread and returns its result.
    return korvo::testing::run_task(rt, std::move(task));
  }
};

}  // namespace korvo::account_settings::test
