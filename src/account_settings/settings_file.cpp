// The settings file: where it lies, its text, reading it forgivingly and replacing it in
// one step.
#include "account_settings/settings_read.hpp"

#include "base/files.hpp"
#include "chat_history/history.hpp"

namespace korvo::account_settings {
namespace {

using Codec = ipc::codec::Record<AccountSettings>;

// The compact text re-indented: a member or element per line, two blanks a level, ": "
// after a key, and empty objects and arrays kept as "{}" and "[]". The compact writer
// puts no white space between tokens, so every byte outside a string is structure.
std::string indented(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
    case '"':
      in_string = true;
      out += c;
      break;
    case '{':
    case '[':
      out += c;
      if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
        out += compact[++i];
      } else {
        ++depth;
        newline();
      }
      break;
    case '}':
    case ']':
      --depth;
      newline();
      out += c;
      break;
    case ',':
      out += c;
      newline();
      break;
    case ':': out += ": "; break;
    default: out += c;
    }
  }
  return out;
}

}  // namespace

SettingsRead read_settings_file(const std::filesystem::path& path) {
  // Whatever keeps the file from being read (none there, a folder, FIFO or device in its
  // place, no permission) reads as the default record. A file too large to be one that we
  // wrote is read as unusable, so that the writer keeps it aside. The system's refusals
  // other than a missing file are kept for the writer, which then leaves the file alone:
  // a FIFO or device in the file's place holds no settings and is replaced.
  auto text = base::read_regular_file(path, max_file_bytes);
  if (!text) {
    const auto& error = text.error();
    SettingsRead read{.settings = {}, .unusable = error.kind == base::ReadError::Kind::too_large};
    // A folder in the file's place holds no settings either; the write's rename fails on it.
    if (error.kind == base::ReadError::Kind::system && !error.missing() && error.number != EISDIR) {
      read.unreadable = "reading " + base::path_text(path) + ": " + error.text;
    }
    return read;
  }
  auto settings = parse_file_text(*text);
  if (!settings) {
    return {.settings = {}, .unusable = true};
  }
  return {.settings = *std::move(settings), .unusable = false};
}

std::expected<std::filesystem::path, std::string> settings_path(const std::filesystem::path& base,
                                                                std::string_view account) {
  auto name = base::account_folder_name(account);
  if (!name) {
    return std::unexpected(name.error());
  }
  return base / "accounts" / *name / "settings.json";
}

std::expected<std::string, std::string> file_text(const AccountSettings& settings) {
  auto compact = ipc::encode<Codec>(settings);
  if (!compact) {
    return std::unexpected("account settings: " + compact.error().text());
  }
  return indented(*compact);
}

std::optional<AccountSettings> parse_file_text(std::string_view text) {
  auto settings = ipc::decode_text<Codec>(text);
  if (!settings) {
    return std::nullopt;
  }
  return *std::move(settings);
}

std::expected<AccountSettings, std::string> load(const std::filesystem::path& base, std::string_view account) {
  auto path = settings_path(base, account);
  if (!path) {
    return std::unexpected(path.error());
  }
  return read_settings_file(*path).settings;
}

runtime::Task<std::expected<AccountSettings, std::string>> load(runtime::Runtime& rt, std::filesystem::path base,
                                                                std::string account) {
  auto loading =
      runtime::run_blocking(rt, [base = std::move(base), account = std::move(account)] { return load(base, account); });
  auto loaded = co_await std::move(loading);
  co_return runtime::task_result(std::move(loaded), task_failure);
}

std::expected<void, std::string> store(const std::filesystem::path& base, std::string_view account,
                                       const AccountSettings& settings) {
  auto path = settings_path(base, account);
  if (!path) {
    return std::unexpected(path.error());
  }
  return write_settings_file(*path, settings);
}

std::expected<void, std::string> write_settings_file(const std::filesystem::path& path,
                                                     const AccountSettings& settings) {
  auto text = file_text(settings);
  if (!text) {
    return std::unexpected(text.error());
  }
  auto folder = path.parent_path();
  if (folder.empty()) {
    return std::unexpected(base::path_text(path) + " has no parent");
  }
  if (auto made = base::make_dirs(folder); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  auto temp = path;
  temp.replace_extension("tmp");
  // "settings.tmp" itself is the store's own temporary name, which the next store replaces.
  if (auto written = base::write_file_atomic(path, temp, *text, base::StemFile::ours, base::private_file); !written) {
    return std::unexpected(written.error().text());
  }
  chat_history::set_dir_private(folder);
  return {};
}

}  // namespace korvo::account_settings
