// Files in tests: modes, whole-file reads and writes, an application tree under a private
// folder, and skipping the cases that file modes cannot show to root.
#pragma once

#include "base/folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace korvo::testing {

// The permission bits of a path, its link itself when it is one; 0 when it is missing.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file whole, making its folders; with `mode`, the file then has that mode.
inline void write_text(const std::filesystem::path& p, std::string_view text,
                       std::optional<std::filesystem::perms> mode = std::nullopt) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  if (mode) {
    std::filesystem::permissions(p, *mode);
  }
}

// The application's folders with `managed` as the managed folder.
inline main::AppPaths app_paths_under(const std::filesystem::path& managed) {
  main::AppPaths paths;
  paths.managed = managed;
  paths.accounts = managed / "accounts";
  paths.chat = managed / "chat";
  paths.korvo = managed / "korvo";
  paths.model_token = managed / "runtime" / "model.token";
  return paths;
}

}  // namespace korvo::testing

// Permission-denied cases need a user whom the modes bind; root passes every check.
#define SKIP_AS_ROOT()                                                  \
  if (::geteuid() == 0) {                                               \
    GTEST_SKIP() << "running as root: file modes do not refuse access"; \
  }
