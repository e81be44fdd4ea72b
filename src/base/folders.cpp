/*
 * Computes the program's folder paths from environment variables and the user database, without
 * touching the file system. home_folder prefers HOME and falls back to the user's database entry.
 * StandardDirs, AppPaths and account_engine_home build on it, taking an XDG variable only when its
 * value starts with "/". Failures come back as text through std::expected, not exceptions.
 */
#include "base/folders.hpp"

#include "base/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace korvo::base {

std::optional<std::filesystem::path> user_database_home() {
  // sysconf gives -1 when the system sets no limit, so 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, and an empty home folder
  // counts as none too.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home);
  }
  return user_database_home();
}

std::string path_variable() {
  const char* path = std::getenv("PATH");
  std::string text = path ? path : "";
  // Text that is not UTF-8 is dropped whole, and the replaced copy is never used.
  if (std::string replaced; replace_invalid_utf8(text, replaced)) {
    text.clear();
  }
  return text;
}

namespace {

using std::filesystem::path;

// An XDG variable counts only when it is set, not empty and absolute.
std::optional<path> xdg(const char* name) {
  const char* v = std::getenv(name);
  // An empty or relative value fails the first-byte test and counts as unset.
  if (v && *v == '/') {
    return path(v);
  }
  return std::nullopt;
}

std::optional<path> data_home() {
  if (auto d = xdg("XDG_DATA_HOME")) {
    return d;
  }
  if (auto home = home_folder()) {
    return *home / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

std::expected<StandardDirs, std::string> StandardDirs::resolve() {
  auto home = home_folder();
  if (!home) {
    return std::unexpected("unable to resolve the standard Korvo directories");
  }
  StandardDirs dirs;
  // A set XDG variable overrides only its own folder, but resolve has already required a home
  // folder.
  dirs.config = xdg("XDG_CONFIG_HOME").value_or(*home / ".config") / "korvo";
  dirs.data = xdg("XDG_DATA_HOME").value_or(*home / ".local" / "share") / "korvo";
  auto runtime = xdg("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, HOME=/h and no other XDG variable give /h/.local/share/korvo/runtime.
  dirs.runtime = runtime ? *runtime / "korvo" : dirs.data / "runtime";
  return dirs;
}

std::expected<AppPaths, std::string> AppPaths::resolve(std::string_view identifier) {
  auto data = data_home();
  if (!data) {
    return std::unexpected("resolving app data dir: unknown path");
  }
  AppPaths p;
  // With data home /h/.local/share and identifier "app", this gives /h/.local/share/app/managed,
  // and model_token becomes /h/.local/share/app/managed/runtime/model.token.
  p.managed = *data / std::string(identifier) / "managed";
  p.accounts = p.managed / "accounts";
  p.chat = p.managed / "chat";
  p.korvo = p.managed / "korvo";
  p.model_token = p.managed / "runtime" / "model.token";
  return p;
}

std::expected<std::filesystem::path, std::string> account_engine_home(const std::filesystem::path& base,
                                                                      std::string_view account_id) {
  // The folder name's refusal text is passed on unchanged.
  auto name = account_folder_name(account_id);
  if (!name) {
    return std::unexpected(name.error());
  }
  return base / *name / "zirir-home";
}

}  // namespace korvo::base
