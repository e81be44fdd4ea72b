// A private application tree per test with helpers to lay out the older layout.
#pragma once

#include "migration/migration.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::migration::test {

namespace fs = std::filesystem;

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path below a folder, relative to it, sorted; links are listed, not followed.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) {
    return out;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MigrationTest : public ::testing::Test {
public:
  void SetUp() override {
    root = folder_.path();
    paths.managed = root / "app" / "managed";
    paths.accounts = paths.managed / "accounts";
    paths.chat = paths.managed / "chat";
    paths.korvo = paths.managed / "korvo";
    paths.model_token = paths.managed / "runtime" / "model.token";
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

// Permission-denied cases need a user whom the modes bind; root passes every check.
#define SKIP_AS_ROOT()                                                  \
  if (::geteuid() == 0) {                                               \
    GTEST_SKIP() << "running as root: file modes do not refuse access"; \
  }

}  // namespace korvo::migration::test
