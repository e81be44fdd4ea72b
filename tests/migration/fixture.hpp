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

using korvo::testing::tree;

// Each test gets a private tree from AppTreeTest rooted at "app/managed". SetUp then places the
// standard config, data and runtime folders under that root.
class MigrationTest : public korvo::testing::AppTreeTest {
public:
  MigrationTest() : AppTreeTest(fs::path("app") / "managed") {}

  void SetUp() override {
    // The base SetUp runs first so that root is set before the folders below are derived from it.
    AppTreeTest::SetUp();
    dirs.config = root / "config" / "korvo";
    dirs.data = root / "data" / "korvo";
    dirs.runtime = root / "run" / "korvo";
  }

  // The result of account_engine_home is dereferenced without a check, so the call must give a
  // path for the account. The default account is "abc".
  fs::path engine_home(std::string_view account = "abc") const {
    return *base::account_engine_home(paths.accounts, account);
  }

  base::StandardDirs dirs;
};

}  // namespace korvo::migration::test
