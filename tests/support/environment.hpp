// The environment of a test: variables set for one scope, private folders removed again,
// and a private HOME with its XDG folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::testing {

// Sets or unsets environment variables for one scope; the old values come back at its
// end, in reverse order, so that two settings of one name restore the first value.
class ScopedEnv {
public:
  using Value = std::optional<std::string>;  // none: unset

  ScopedEnv() = default;
  ScopedEnv(const std::string& name, Value value) { set(name, std::move(value)); }
  ScopedEnv(std::initializer_list<std::pair<std::string, Value>> values) {
    for (const auto& [name, value] : values) {
      set(name, value);
    }
  }
  // Kept for callers that hold C strings; null unsets.
  ScopedEnv(const std::string& name, const char* value) { set(name, value ? Value(value) : std::nullopt); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      apply(it->first, it->second);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, Value value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? Value(old) : std::nullopt);
    apply(name, value);
  }

private:
  static void apply(const std::string& name, const Value& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, Value>> saved_;
};

// A new folder directly under /tmp with a short name (a unix socket's path must stay
// under 108 bytes), removed with everything in it, even what a test made unreadable.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = "/tmp/kt-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// A private HOME for one scope: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR (mode 0700) point at new folders under one short TempFolder:
//   <root>/home  <root>/data  <root>/config  <root>/cache  <root>/run
class TempHome {
public:
  TempHome() {
    namespace fs = std::filesystem;
    for (const auto& [name, folder] : folders()) {
      fs::create_directories(root() / folder);
      env_.set(name, (root() / folder).string());
    }
    ::chmod(runtime().c_str(), 0700);
  }

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path data() const { return root() / "data"; }
  std::filesystem::path config() const { return root() / "config"; }
  std::filesystem::path cache() const { return root() / "cache"; }
  std::filesystem::path runtime() const { return root() / "run"; }

  // More variables for the same scope, put back with the others.
  void set(const std::string& name, ScopedEnv::Value value) { env_.set(name, std::move(value)); }

private:
  static std::vector<std::pair<std::string, std::string>> folders() {
    return {{"HOME", "home"},
            {"XDG_DATA_HOME", "data"},
            {"XDG_CONFIG_HOME", "config"},
            {"XDG_CACHE_HOME", "cache"},
            {"XDG_RUNTIME_DIR", "run"}};
  }

  TempFolder folder_;
  ScopedEnv env_;
};

// A file or program that CMake hands the test through the environment variable `name`.
inline std::filesystem::path test_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set; run the test through ctest";
    return {};
  }
  return value;
}

}  // namespace korvo::testing
