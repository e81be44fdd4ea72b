// Finishing one legacy folder: the account's engine home moves to the daemon's engine
// folder, and the folder's configuration and credential files go. Nothing is rolled back:
// a failure leaves what the steps before it did, and its text names the step and path.
#include "migration/canonical.hpp"
#include "migration/migration.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "chat_history/history.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace korvo::migration {
namespace {

constexpr std::size_t max_profile_chars = 96;

bool is_folder_followed(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves the engine home to `target`: whole by one rename when the target is new, else
// entry by entry into it. Its "config.toml" is the old layout's and never goes along.
std::expected<void, std::string> move_engine_home(const std::filesystem::path& home,
                                                  const std::filesystem::path& profile,
                                                  const std::filesystem::path& target) {
  ::unlink((home / "config.toml").c_str());
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) {
    if (auto made = base::make_dirs(profile); !made) {
      return std::unexpected("creating " + base::path_text(profile) + ": " + made.error());
    }
    // Across file systems the rename fails; the move below copies instead.
    if (::rename(home.c_str(), target.c_str()) == 0) {
      return {};
    }
  }
  if (auto moved = move_tree(home, target); !moved) {
    return moved;
  }
  remove_emptied_tree(home);
  return {};
}

// The runners' credential files: "credentials.toml" in every entry of data/runners of the
// folder. An entry that resolves outside the folder (a link leading elsewhere) is left
// alone: nothing outside the legacy folder is touched through it.
std::vector<std::filesystem::path> runner_credentials(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  auto runners = folder / "data" / "runners";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(runners.c_str()), ::closedir);
  if (!dir) {
    return out;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    auto resolved = canonical_path(runners / name);
    if (resolved && daemon::path_is_under(*resolved, folder)) {
      out.push_back(runners / name / "credentials.toml");
    }
  }
  return out;
}

// Removes one file (a link itself, never its target); false when there was none. A path
// through a file where a folder should be holds no file either.
std::expected<bool, std::string> remove_file(const std::filesystem::path& path) {
  if (base::has_nul(path)) {
    return std::unexpected("removing " + base::path_text(path) + ": " + std::string(base::nul_in_path));
  }
  if (::unlink(path.c_str()) == 0) {
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return false;
  }
  return std::unexpected("removing " + base::path_text(path) + ": " + base::os_error(errno));
}

}  // namespace

std::string engine_profile_name(std::optional<std::string_view> daemon_account) {
  if (!daemon_account) {
    return "default";
  }
  std::string_view text = base::trim_unicode_space(*daemon_account);
  std::string name;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < max_profile_chars; ++chars) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // One character, however many bytes it takes, becomes one "_".
      i += base::utf8_step(text, i).length;
      name += '_';
      continue;
    }
    ++i;
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '@' || c == '_') {
      name += c;
    } else {
      name += '_';
    }
  }
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    return "default";
  }
  return name.substr(first, name.find_last_not_of('.') - first + 1);
}

std::expected<LegacyFinishResult, std::string> finish_legacy_folder(const std::filesystem::path& dir,
                                                                    std::string_view account,
                                                                    std::optional<std::string_view> daemon_account,
                                                                    const base::AppPaths& paths,
                                                                    const base::StandardDirs& dirs) {
  // Every check passes before anything on disk is touched.
  auto root = canonical_path(paths.korvo);
  if (!root) {
    return std::unexpected("legacy tree root: " + root.error());
  }
  auto folder = canonical_path(dir);
  if (!folder) {
    return std::unexpected("legacy tree " + base::path_text(dir) + ": " + folder.error());
  }
  if (!daemon::same_path(*folder, *root) && !daemon::same_path(folder->parent_path(), *root)) {
    return std::unexpected(base::path_text(dir) + " is not a legacy Korvo tree");
  }
  auto home = base::account_engine_home(paths.accounts, account);
  if (!home) {
    return std::unexpected(home.error());
  }

  LegacyFinishResult result;
  if (is_folder_followed(*home)) {
    auto profile = dirs.data / "engine" / engine_profile_name(daemon_account);
    auto target = profile / "zirir-home";
    if (auto moved = move_engine_home(*home, profile, target); !moved) {
      return std::unexpected(moved.error());
    }
    chat_history::set_dir_private(target);
    chat_history::set_dir_private(profile);
    result.engine_home_moved_to = target;
  }

  std::vector<std::filesystem::path> files{*folder / "config.toml", *folder / "credentials.toml", paths.model_token};
  for (auto& credentials : runner_credentials(*folder)) {
    files.push_back(std::move(credentials));
  }
  for (const auto& file : files) {
    auto removed = remove_file(file);
    if (!removed) {
      return std::unexpected(removed.error());
    }
    if (*removed) {
      result.removed.push_back(file);
    }
  }

  // The device id belongs to the whole old layout: it goes with the last legacy folder.
  if (scan_legacy_tree(paths.korvo).empty()) {
    auto device_id = paths.managed / "device-id";
    if (::unlink(device_id.c_str()) == 0) {
      result.removed.push_back(device_id);
    }
  }
  return result;
}

std::expected<std::string, std::string> to_json(const LegacyFinishResult& result) {
  auto json = ipc::encode<ipc::codec::Record<LegacyFinishResult>>(result);
  if (!json) {
    return std::unexpected(json.error().message);
  }
  return *std::move(json);
}

}  // namespace korvo::migration
