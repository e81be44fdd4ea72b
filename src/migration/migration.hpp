// Retiring the older local folder layout: finding its folders, pointing a runner back at
// one of its task folders, and finishing a folder (its engine home moved to the daemon's
// engine folder, its configuration and credential files removed).
//
// Every path that comes from the page or from the tree is canonicalised and compared by
// whole components with the root it must lie in before anything is changed through it.
#pragma once

#include "base/folders.hpp"
#include "daemon/daemon.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/uuid.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvo::migration {

// ---------------------------------------------------------------------------------------
// The scan.

// One folder of the older layout, as its "config.toml" describes it.
struct LegacyFolder {
  std::string workspace;
  std::filesystem::path dir;  // as found, not canonicalised
  std::optional<std::string> cloud_url;
  std::optional<ipc::Uuid> dev_machine_id;
  std::vector<daemon::LegacyEngineRunner> engine_runners;
  bool operator==(const LegacyFolder&) const = default;
};

// The entries of `folder` that are folders themselves (a link to one is not), each as
// folder / name, in listing order. Entries that cannot be read or typed are left out.
std::vector<std::filesystem::path> subdirectories(const std::filesystem::path& folder);

// The folder's record when its "config.toml" reads as UTF-8 TOML and names a workspace
// (`name`, when given, is the workspace); none otherwise. Never fails.
std::optional<LegacyFolder> read_legacy_config(const std::filesystem::path& folder,
                                               std::optional<std::string_view> name);

// The root's own record first, then those of its direct subfolders (all but "data") in
// byte order of their names. Reads only; never fails.
std::vector<LegacyFolder> scan_legacy_tree(const std::filesystem::path& root);

// legacy_scan's answer: the tree under the `korvo` folder as a JSON array; fails only
// with "path contains invalid UTF-8 characters".
std::expected<shell::RawJson, std::string> legacy_scan(const base::AppPaths& paths);

// ---------------------------------------------------------------------------------------
// Restoring a task folder.

// Points `runner` at a folder strictly inside managed/"workdirs", sending the daemon the
// folder's canonical path. A folder that does not exist is no error and sends nothing.
// Errors: "legacy task folders: {}", "legacy task folder {}: {}", "{} is not a legacy task
// folder", and the daemon call's texts.
runtime::Task<std::expected<void, std::string>> restore_folder(base::AppPaths paths, std::string runner,
                                                               std::string working_dir);

// ---------------------------------------------------------------------------------------
// Finishing a folder.

struct LegacyFinishResult {
  std::optional<std::filesystem::path> engine_home_moved_to;
  std::vector<std::filesystem::path> removed;  // in the order of removal
  bool operator==(const LegacyFinishResult&) const = default;
};

// The daemon account as a profile folder name: trimmed, at most 96 characters, lower-case
// [a-z0-9-.@_] with every other character as "_", no "." at either end; "default" when
// nothing is left.
std::string engine_profile_name(std::optional<std::string_view> daemon_account);

// Moves the entries of `source` into `destination`, folder by folder; an entry that the
// destination has already stays where it is. A rename that fails (across file systems)
// becomes a copy: written under a temporary name in the destination folder, flushed, and
// renamed to its final name only once whole; the source is removed after that. So a move
// that is killed and run again never leaves a short file in place of a whole one. What is
// not a regular file (a FIFO, socket or device, or a link to one) is never opened there:
// it stays in the source, and a diagnostic line says so. Errors: "creating {}: {}",
// "reading {}: {}", "copying {}: {}", or a bare system error text when an entry's type
// cannot be read.
std::expected<void, std::string> move_tree(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);

// Removes the empty folders of a tree, deepest first, the folder itself last when it is
// empty then; every failure is ignored.
void remove_emptied_tree(const std::filesystem::path& folder);

// Retires the legacy folder `dir` (the root or a direct subfolder of it): the account's
// engine home goes to the daemon's engine folder under the profile of `daemon_account`,
// the folder's "config.toml" and "credentials.toml", the model token and the runners'
// "credentials.toml" files are removed, and the device id file when no legacy folder is
// left. Blocking; run it on the blocking pool.
std::expected<LegacyFinishResult, std::string> finish_legacy_folder(const std::filesystem::path& dir,
                                                                    std::string_view account,
                                                                    std::optional<std::string_view> daemon_account,
                                                                    const base::AppPaths& paths,
                                                                    const base::StandardDirs& dirs);

// `finish_legacy_folder` on the run-time's blocking pool; "migration task failed: {}" with
// the run-time's account when the task failed there.
runtime::Task<std::expected<LegacyFinishResult, std::string>> finish_on_pool(runtime::Runtime& rt, std::string dir,
                                                                             std::string account,
                                                                             std::optional<std::string> daemon_account,
                                                                             base::AppPaths paths,
                                                                             base::StandardDirs dirs);

// legacy_finish's answer for a finish result; fails only with "path contains invalid
// UTF-8 characters".
std::expected<std::string, std::string> to_json(const LegacyFinishResult& result);

// The page commands as the dispatcher runs them, one row each.
std::span<const shell::CommandArm> commands();

}  // namespace korvo::migration

namespace korvo::ipc {

template <>
struct RecordTraits<migration::LegacyFolder> {
  using R = migration::LegacyFolder;
  static constexpr std::string_view name = "struct LegacyFolder";
  static constexpr std::tuple fields{
      field<&R::workspace, codec::Text>("workspace"),
      field<&R::dir, codec::Path>("dir"),
      field<&R::cloud_url, codec::Text, Rule::nullable>("cloud_url"),
      field<&R::dev_machine_id, codec::Uuid, Rule::nullable>("dev_machine_id"),
      field<&R::engine_runners, codec::List<codec::Record<daemon::LegacyEngineRunner>>>("engine_runners"),
  };
};

template <>
struct RecordTraits<migration::LegacyFinishResult> {
  using R = migration::LegacyFinishResult;
  static constexpr std::string_view name = "struct LegacyFinishResult";
  static constexpr std::tuple fields{
      field<&R::engine_home_moved_to, codec::Path, Rule::nullable>("engine_home_moved_to"),
      field<&R::removed, codec::List<codec::Path>>("removed"),
  };
};

}  // namespace korvo::ipc
