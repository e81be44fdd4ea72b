// Installing the tool: the carried copy into the user's own bin folder with the PATH block
// in the shell profiles, and the pinned installer script for builds without a copy.
#include "korvo_cli/korvo_cli.hpp"

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/temp_file.hpp"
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

// The largest carried tool that is installed (the tool is a few tens of MiB) and the
// largest shell profile that is read.
constexpr std::uint64_t max_tool_bytes = 1024ull * 1024 * 1024;
constexpr std::uint64_t max_profile_bytes = 16ull * 1024 * 1024;

// The whole file as text; the error when it cannot be read or is not UTF-8. A profile is
// the user's own: a FIFO or device in its place is never opened.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto text = base::read_regular_file(path, max_profile_bytes);
  if (!text) {
    return std::unexpected(text.error().text);
  }
  std::string replaced;
  if (base::replace_invalid_utf8(*text, replaced)) {
    return std::unexpected("stream did not contain valid UTF-8");
  }
  return *std::move(text);
}

// Cuts a profile back to its length `before` an append that wrote only `written` bytes of
// the block: the half block would break every new shell of the user, and the marker in it
// would keep every later install from adding the whole one. Only a file of exactly the size
// that this append made it is cut, so that what another program appended meanwhile stays;
// one that appends between this look and the cut still loses its bytes, since the
// profile's other writers take no lock that this one could take too.
std::expected<void, std::string> cut_back(int fd, off_t before, std::size_t written) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(base::os_error(errno));
  }
  if (st.st_size != before + static_cast<off_t>(written)) {
    return std::unexpected("the file changed meanwhile");
  }
  while (::ftruncate(fd, before) != 0) {
    if (errno != EINTR) {
      return std::unexpected(base::os_error(errno));
    }
  }
  return {};
}

// Appends the block to one existing profile that lacks the marker, collecting the progress
// lines it makes: none when the profile is missing or has the block already. Profiles are
// never created: a user without one chose a shell that does not read it.
void add_block(const std::filesystem::path& profile, const std::filesystem::path& folder, std::string_view block,
               std::vector<std::string>& lines) {
  struct stat st{};
  if (::stat(profile.c_str(), &st) != 0) {
    return;
  }
  std::string shown = base::path_text(profile);
  auto text = read_text(profile);
  if (!text) {
    lines.push_back("could not read " + shown + ": " + text.error());
    return;
  }
  if (text->find(profile_marker) != std::string::npos) {
    return;
  }
  base::Fd out(::open(profile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  // The end before the append is what a failed append is cut back to.
  if (!out || ::fstat(out.get(), &st) != 0) {
    lines.push_back("could not open " + shown + ": " + base::os_error(errno));
    return;
  }
  std::size_t written = 0;
  if (auto appended = base::write_all(out.get(), block, written); !appended) {
    lines.push_back("could not update " + shown + ": " + appended.error());
    if (written == 0) {
      return;
    }
    // The profile is left as it was, or the user is told that a piece of the block stays.
    if (auto cut = cut_back(out.get(), st.st_size, written); !cut) {
      lines.push_back("could not remove the partial PATH block from " + shown + ": " + cut.error() +
                      "; remove it by hand");
    }
    return;
  }
  lines.push_back("added " + base::path_text(folder) + " to PATH in " + shown);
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
  // The temporary file's name as every writer starts from it; each writer adds a suffix of
  // its own, since an update may install while the page's install runs.
  auto temp = folder / ("." + base::path_text(name) + ".korvo-install");
  auto copy_failed = [&](const std::string& reason) {
    return std::unexpected("copying " + base::path_text(source) + " \u2192 " + base::path_text(temp) + ": " + reason);
  };
  // The source is opened first, so that a missing source leaves nothing behind; it is
  // never a FIFO or device, which would block the copy or never end it.
  auto from = base::open_regular_file(source, max_tool_bytes);
  if (!from) {
    return copy_failed(from.error().text);
  }
  // The bare temporary name is the install's own: the next install replaces it.
  base::remove_stale_temp_files(temp, base::StemFile::ours);
  auto out = base::TempFile::create(temp, base::private_file);
  if (!out) {
    return copy_failed(out.error());
  }
  if (auto copied = base::copy_contents(from->fd.get(), out->fd(), max_tool_bytes); !copied) {
    return copy_failed(copied.error());
  }
  while (::fchmod(out->fd(), 0755) != 0) {
    if (errno != EINTR) {
      return std::unexpected("making " + base::path_text(temp) + " executable: " + base::os_error(errno));
    }
  }
  // The new tool is on the disk before it takes the name, so a crash leaves the old tool
  // or the whole new one, never an empty file.
  if (int e = out->sync(); e != 0) {
    return copy_failed(base::os_error(e));
  }
  if (int e = out->close(); e != 0) {
    return copy_failed(base::os_error(e));
  }
  // One rename: a program starting the tool meanwhile finds the old file or the new one,
  // and a process running the old file keeps it.
  if (int e = out->rename_to(installed, true); e != 0) {
    return std::unexpected("installing " + base::path_text(installed) + ": " + base::os_error(e));
  }
  // The rename lasts once the folder is on the disk; a failure here changes nothing for
  // the running system.
  (void)base::sync_folder(folder);
  return installed;
}

std::expected<std::optional<std::filesystem::path>, std::string> install_bundled_cli(shell::App& app) {
  auto bundled = bundled_cli_path(app);
  if (!bundled) {
    return std::nullopt;
  }
  auto home = tool_home();
  if (!home) {
    return std::nullopt;
  }
  auto folder = *home / ".local" / "bin";
  std::string folder_text = base::path_text(folder);
  emit_line(app, "Installing the bundled korvo CLI into " + folder_text);
  auto installed = install_binary(*bundled, folder);
  if (!installed) {
    return std::unexpected(installed.error());
  }
  emit_line(app, "Installed " + base::path_text(*installed));

  if (path_lists(base::path_variable(), folder_text)) {
    return installed;
  }
  std::string block = path_block(folder);
  std::vector<std::string> lines;
  for (const char* name : profile_names) {
    add_block(*home / name, folder, block, lines);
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
