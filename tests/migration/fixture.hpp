// A private application tree per test with helpers to lay out the older layout.
#pragma once

#include "migration/migration.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvo::migration::test {

namespace fs = std::filesystem;
using korvo::testing::mode_of;
using korvo::testing::read_text;
using korvo::testing::write_text;

// Every path below a folder, relative to it, sorted; links are listed, not followed.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MigrationTest : public ::testing::Test {
public:
  void SetUp() override {
    root = folder_.path();
    paths = korvo::testing::app_paths_under(root / "app" / "managed");
    dirs.config = root / "config" / "korvo";
    dirs.data = root / "data" / "korvo";
    dirs.runtime = root / "run" / "korvo";
  }

  fs::path engine_home(std::string_view account = "abc") const {
    return *main::account_engine_home(paths.accounts, account);
  }

  korvo::testing::TempFolder folder_;
  fs::path root;
  main::AppPaths paths;
  main::StandardDirs dirs;
};

}  // namespace korvo::migration::test
