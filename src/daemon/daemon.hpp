// The local daemon as the program sees it: where its socket is, calls with deadlines and
// the texts the user sees for their failures, the hello probe, the runners of its
// configuration, and the page commands that read and control it.
#pragma once

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/records.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvo::daemon {

// The runtime folder of the standard folders joined with "korvo.sock", computed anew on
// every call; or "unable to resolve the standard Korvo directories".
std::expected<std::filesystem::path, std::string> socket_path();

// ---------------------------------------------------------------------------------------
// Runners of the daemon's configuration and of the older local layout.

struct ConfiguredRunner {
  std::string name;
  ipc::Uuid runner_id;
  std::optional<std::string> workspace_slug;
  std::optional<std::string> project_slug;
  std::filesystem::path working_dir;
  std::string agent;
  bool operator==(const ConfiguredRunner&) const = default;
};

// Takes runners off the front of `rest` (the elements of the configuration's "runner"
// array), skipping every element that is not a usable runner; none when `rest` is used up.
std::optional<ConfiguredRunner> next_configured_runner(std::span<const ipc::Value>& rest);

// One runner of a legacy folder's configuration file; read by `next_legacy_runner`
// (legacy_runner.hpp).
struct LegacyEngineRunner {
  std::string name;
  std::optional<ipc::Uuid> runner_id;
  std::string project;
  std::filesystem::path working_dir;
  bool operator==(const LegacyEngineRunner&) const = default;
};

// ---------------------------------------------------------------------------------------
// Folders.

// Paths compared as their components: repeated and trailing separators and "." pieces
// (but a leading one) do not count; ".." is a piece like any other; nothing is resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` is `root` or lies below it, by components.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

// A candidate working folder is taken when it is one of `folders`, or when it is a folder
// that can be opened and holds an entry (one that cannot be read counts). A folder that
// cannot be opened, and an empty one, is free.
bool folder_in_use(std::span<const std::filesystem::path> folders, const std::filesystem::path& candidate);

// Whether the program may replace the installed command-line tool in place, and when not,
// the hint the user sees.
struct CliUpdateRule {
  bool updatable = false;
  std::optional<std::string> update_hint;
  bool operator==(const CliUpdateRule&) const = default;
};

// Reads the file system; run it on the blocking pool.
CliUpdateRule cli_update_hint(const std::optional<std::filesystem::path>& tool);

}  // namespace korvo::daemon

namespace korvo::ipc {

// The page writes a configured runner with every key, absent slugs as null.
template <>
struct RecordTraits<daemon::ConfiguredRunner> {
  using R = daemon::ConfiguredRunner;
  static constexpr std::string_view name = "struct ConfiguredRunner";
  static constexpr std::tuple fields{
      field<&R::name, codec::Text>("name"),
      field<&R::runner_id, codec::Uuid>("runner_id"),
      field<&R::workspace_slug, codec::Text, Rule::nullable>("workspace_slug"),
      field<&R::project_slug, codec::Text, Rule::nullable>("project_slug"),
      field<&R::working_dir, codec::Path>("working_dir"),
      field<&R::agent, codec::Text>("agent"),
  };
};

template <>
struct RecordTraits<daemon::LegacyEngineRunner> {
  using R = daemon::LegacyEngineRunner;
  static constexpr std::string_view name = "struct LegacyEngineRunner";
  static constexpr std::tuple fields{
      field<&R::name, codec::Text>("name"),
      field<&R::runner_id, codec::Uuid, Rule::nullable>("runner_id"),
      field<&R::project, codec::Text>("project"),
      field<&R::working_dir, codec::Path>("working_dir"),
  };
};

}  // namespace korvo::ipc
