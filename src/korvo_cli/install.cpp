// Installing the tool: the carried copy into the user's own bin folder with the PATH block
// in the shell profiles, and the pinned installer script for builds without a copy.
#include "korvo_cli/korvo_cli.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvo::korvo_cli {
namespace {

constexpr std::array profile_names{".profile", ".zshrc", ".bashrc"};

// Reads the file to its end, handing each piece to `take`; the first error, the reader's or
// `take`'s, ends it.
template <class Take>
std::expected<void, std::string> read_pieces(const std::filesystem::path& path, Take take) {
  if (base::has_nul(path)) {
    return std::unexpected(std::string(base::nul_in_path));
  }
  base::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    return std::unexpected(base::os_error(errno));
  }
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(base::os_error(errno));
    }
    if (n == 0) {
      return {};
    }
    if (auto taken = take(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !taken) {
      return taken;
    }
  }
}

// Copies the source's bytes into `target`, created or truncated.
std::expected<void, std::string> copy_content(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
  // The target is made once the source has opened, so that a missing source leaves nothing.
  std::optional<base::Fd> out;
  auto create = [&]() -> std::expected<void, std::string> {
    if (!out) {
      auto created = base::create_file(target, 0600);
      if (!created) {
        return std::unexpected(created.error());
      }
      out.emplace(*created);
    }
    return {};
  };
  auto copied = read_pieces(source, [&](std::string_view piece) -> std::expected<void, std::string> {
    if (auto made = create(); !made) {
      return made;
    }
    return base::write_all(out->get(), piece);
  });
  if (!copied) {
    return copied;
  }
  return create();
}

// The whole file as text; the error when it cannot be read or is not UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::string text;
  auto read = read_pieces(path, [&](std::string_view piece) -> std::expected<void, std::string> {
    text.append(piece);
    return {};
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  std::string replaced;
  if (base::replace_invalid_utf8(text, replaced)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return text;
}

// Appends the block to one existing profile that lacks the marker; the progress line it
// makes, or none when the profile is missing or has the block already. Profiles are never
// created: a user without one chose a shell that does not read it.
std::optional<std::string> add_block(const std::filesystem::path& profile, const std::filesystem::path& folder,
                                     std::string_view block) {
  struct stat st{};
  if (::stat(profile.c_str(), &st) != 0) {
    return std::nullopt;
  }
  std::string shown = base::path_text(profile);
  auto text = read_text(profile);
  if (!text) {
    return "could not read " + shown + ": " + text.error();
  }
  if (text->find(profile_marker) != std::string::npos) {
    return std::nullopt;
  }
  base::Fd out(::open(profile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!out) {
    return "could not open " + shown + ": " + base::os_error(errno);
  }
  if (auto written = base::write_all(out.get(), block); !written) {
    return "could not update " + shown + ": " + written.error();
  }
  return "added " + base::path_text(folder) + " to PATH in " + shown;
}

}  // namespace

bool path_lists(std::string_view path, std::string_view folder) {
  for (;;) {
    auto colon = path.find(':');
    if (path.substr(0, colon) == folder) {
      return true;
    }
    if (colon == std::string_view::npos) {
      return false;
    }
    path.remove_prefix(colon + 1);
  }
}

std::string path_block(const std::filesystem::path& folder) {
  std::string text = base::path_text(folder);
  return "\n"
         "# Added by Korvo Desktop \u2014 makes the bundled `korvo` CLI available.\n"
         "case \":$PATH:\" in\n"
         "  *\":" +
         text +
         ":\"*) ;;\n"
         "  *) export PATH=\"" +
         text +
         ":$PATH\" ;;\n"
         "esac\n";
}

const std::string_view installer_script =
    "set -eu; "
    "url=$1; expected=$2; "
    "command -v curl >/dev/null || { echo 'curl is required' >&2; exit 127; }; "
    "tmp=$(mktemp \"${TMPDIR:-/tmp}/korvo-installer.XXXXXX\"); "
    "trap 'rm -f \"$tmp\"' EXIT HUP INT TERM; "
    "curl --proto '=https' --proto-redir '=https' -fsSL \"$url\" -o \"$tmp\"; "
    "if command -v sha256sum >/dev/null 2>&1; then actual=$(sha256sum < \"$tmp\" | awk '{print $1}'); "
    "elif command -v shasum >/dev/null 2>&1; then actual=$(shasum -a 256 < \"$tmp\" | awk '{print $1}'); "
    "else echo 'sha256sum or shasum is required' >&2; exit 127; fi; "
    "if [ \"$actual\" != \"$expected\" ]; then "
    "echo \"installer checksum mismatch: expected $expected, got $actual\" >&2; exit 1; fi; "
    "/bin/sh \"$tmp\"";

std::expected<std::filesystem::path, std::string> install_binary(const std::filesystem::path& source,
                                                                 const std::filesystem::path& folder) {
  if (auto made = base::make_dirs(folder, 0777); !made) {
    return std::unexpected("creating " + base::path_text(folder) + ": " + made.error());
  }
  auto name = source.filename();
  if (name.empty()) {
    return std::unexpected("bundled CLI has no file name");
  }
  auto installed = folder / name;
  auto temp = folder / ("." + base::path_text(name) + ".korvo-install");
  if (auto copied = copy_content(source, temp); !copied) {
    return std::unexpected("copying " + base::path_text(source) + " \u2192 " + base::path_text(temp) + ": " +
                           copied.error());
  }
  if (!base::set_mode(temp, 0755)) {
    return std::unexpected("making " + base::path_text(temp) + " executable: " + base::os_error(errno));
  }
  // One rename: a program starting the tool meanwhile finds the old file or the new one,
  // and a process running the old file keeps it.
  if (::rename(temp.c_str(), installed.c_str()) != 0) {
    std::string reason = base::os_error(errno);
    ::unlink(temp.c_str());
    return std::unexpected("installing " + base::path_text(installed) + ": " + reason);
  }
  return installed;
}

std::expected<std::optional<std::filesystem::path>, std::string> install_bundled_cli(shell::App& app) {
  auto bundled = bundled_cli_path(app);
  if (!bundled) {
    return std::nullopt;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::nullopt;
  }
  auto folder = std::filesystem::path(home) / ".local" / "bin";
  std::string folder_text = base::path_text(folder);
  emit_line(app, "Installing the bundled korvo CLI into " + folder_text);
  auto installed = install_binary(*bundled, folder);
  if (!installed) {
    return std::unexpected(installed.error());
  }
  emit_line(app, "Installed " + base::path_text(*installed));

  const char* path = std::getenv("PATH");
  std::string path_text;
  if (path != nullptr) {
    path_text = path;
    if (std::string replaced; base::replace_invalid_utf8(path_text, replaced)) {
      path_text.clear();
    }
  }
  if (path_lists(path_text, folder_text)) {
    return installed;
  }
  std::string block = path_block(folder);
  std::vector<std::string> lines;
  for (const char* name : profile_names) {
    if (auto line = add_block(std::filesystem::path(home) / name, folder, block)) {
      lines.push_back(*std::move(line));
    }
  }
  if (lines.empty()) {
    lines.push_back(folder_text + " is not on PATH; add it to your shell profile to use `korvo` in a terminal");
  }
  for (const auto& line : lines) {
    emit_line(app, line);
  }
  return installed;
}

}  // namespace korvo::korvo_cli
