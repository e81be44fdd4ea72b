// A private application folder per test and direct access to an account's settings file.
#pragma once

#include "account_settings/account_settings.hpp"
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

namespace korvo::account_settings::test {

namespace fs = std::filesystem;

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class SettingsTest : public ::testing::Test {
public:
  void SetUp() override {
    root = folder_.path();
    paths.managed = root / "managed";
    paths.accounts = paths.managed / "accounts";
    paths.chat = paths.managed / "chat";
    paths.korvo = paths.managed / "korvo";
    paths.model_token = paths.managed / "runtime" / "model.token";
  }

  fs::path account_folder(std::string_view account = "abc") const {
    return paths.accounts / *chat_history::account_folder_name(account);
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

  korvo::testing::TempFolder folder_;
  fs::path root;
  main::AppPaths paths;
};

// Permission-denied cases need a user whom the modes bind; root passes every check.
#define SKIP_AS_ROOT()                                                  \
  if (::geteuid() == 0) {                                               \
    GTEST_SKIP() << "running as root: file modes do not refuse access"; \
  }

}  // namespace korvo::account_settings::test
