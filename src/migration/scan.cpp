// Finding the folders of the older layout and reading their "config.toml". The scan only
// reads: whatever it cannot read or use is left out.
#include "migration/migration.hpp"

#include "base/files.hpp"
#include "daemon/legacy_runner.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace korvo::migration {
namespace {

// The largest "config.toml" that is read; the old layout's files are a few KiB.
constexpr std::uint64_t max_config_bytes = 16ull * 1024 * 1024;

const toml::table* table_at(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node ? node->as_table() : nullptr;
}

std::optional<std::string> string_at(const toml::table* table, std::string_view key) {
  const toml::node* node = table ? table->get(key) : nullptr;
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return node->as_string()->get();
}

// The first "workspace_slug" among the runner entries, whether or not the entry is a
// usable runner otherwise.
std::optional<std::string> first_runner_workspace(const toml::array* runners) {
  if (runners == nullptr) {
    return std::nullopt;
  }
  for (const toml::node& element : *runners) {
    if (auto slug = string_at(element.as_table(), "workspace_slug")) {
      return slug;
    }
  }
  return std::nullopt;
}

std::optional<toml::table> parse_toml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::filesystem::path> subdirectories(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  if (base::has_nul(folder)) {
    return out;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    return out;
  }
  for (;;) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    auto path = folder / entry->d_name;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      out.push_back(std::move(path));
    }
  }
  return out;
}

std::optional<LegacyFolder> read_legacy_config(const std::filesystem::path& folder,
                                               std::optional<std::string_view> name) {
  // Anything may stand in the file's place: a FIFO or device is never opened, so the scan
  // cannot block on one.
  auto text = base::read_regular_file(folder / "config.toml", max_config_bytes);
  if (!text || !ipc::is_valid_utf8(*text)) {
    return std::nullopt;
  }
  auto document = parse_toml(*text);
  if (!document) {
    return std::nullopt;
  }
  const toml::table* daemon_table = table_at(*document, "daemon");
  const toml::node* runner_node = document->get("runner");
  const toml::array* runners = runner_node ? runner_node->as_array() : nullptr;

  LegacyFolder found;
  if (name) {
    found.workspace = std::string(*name);
  } else if (auto slug = string_at(table_at(*document, "cli"), "workspace_slug")) {
    found.workspace = *std::move(slug);
  } else if (auto first = first_runner_workspace(runners)) {
    found.workspace = *std::move(first);
  } else {
    return std::nullopt;
  }
  found.dir = folder;
  found.cloud_url = string_at(daemon_table, "cloud_url");
  if (auto id_text = string_at(daemon_table, "dev_machine_id")) {
    if (auto id = ipc::Uuid::parse(*id_text)) {
      found.dev_machine_id = *id;
    }
  }
  if (runners != nullptr) {
    daemon::LegacyRunnerCursor cursor{runners->cbegin(), runners->cend()};
    while (auto runner = daemon::next_legacy_runner(cursor)) {
      found.engine_runners.push_back(*std::move(runner));
    }
  }
  return found;
}

std::vector<LegacyFolder> scan_legacy_tree(const std::filesystem::path& root) {
  std::vector<LegacyFolder> found;
  if (auto own = read_legacy_config(root, std::nullopt)) {
    found.push_back(*std::move(own));
  }
  auto folders = subdirectories(root);
  // Path order compares component by component, byte by byte: B before a before b.
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::string name = base::path_text(folder.filename());
    if (name == "data") {
      continue;
    }
    if (auto record = read_legacy_config(folder, name)) {
      found.push_back(*std::move(record));
    }
  }
  return found;
}

std::expected<shell::RawJson, std::string> legacy_scan(const base::AppPaths& paths) {
  auto json = ipc::encode<ipc::codec::List<ipc::codec::Record<LegacyFolder>>>(scan_legacy_tree(paths.korvo));
  if (!json) {
    return std::unexpected(json.error().message);
  }
  return shell::RawJson{*std::move(json)};
}

}  // namespace korvo::migration
