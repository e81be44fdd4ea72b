// Where the program and the command-line tool keep their files. These only compute
// paths: nothing here creates, opens or tests a folder or file. They live here because
// every layer needs them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::base {

// The home folder of the current user's entry in the user database, as it stands; none
// when the user has no entry or its home folder is empty.
std::optional<std::filesystem::path> user_database_home();

// The home folder of the application folders below: HOME when it is set and not empty,
// else `user_database_home`; none when neither names one. Either is taken as it stands,
// a relative one too. The command-line tool's search and install, and the window shell's
// path module, read HOME by rules of their own.
std::optional<std::filesystem::path> home_folder();

// The program's own PATH as text; unset or not UTF-8 counts as empty.
std::string path_variable();

// The name of an account's folder: the id's characters from [A-Za-z0-9_-], at most 48
// of them, then "-" and the 64-bit FNV-1a hash of every byte of the untrimmed id in 16
// lower-case hexadecimal digits. An id that is empty or only white space is refused with
// "a signed-in account is required".
std::expected<std::string, std::string> account_folder_name(std::string_view account_id);

// The configuration, data and runtime folders named "korvo" that the program shares
// with the command-line tool and its daemon.
struct StandardDirs {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path runtime;

  // Fails with "unable to resolve the standard Korvo directories" when there is no home
  // folder, whatever the XDG variables say.
  static std::expected<StandardDirs, std::string> resolve();
};

// The program's own folders under the user's data folder and the application identifier.
struct AppPaths {
  std::filesystem::path managed;
  std::filesystem::path accounts;
  std::filesystem::path chat;
  std::filesystem::path korvo;
  std::filesystem::path model_token;

  // Fails with "resolving app data dir: unknown path" when there is no data home.
  static std::expected<AppPaths, std::string> resolve(std::string_view identifier);
};

// The engine home of an account: base / account folder name / "zirir-home".
std::expected<std::filesystem::path, std::string> account_engine_home(const std::filesystem::path& base,
                                                                      std::string_view account_id);

}  // namespace korvo::base
