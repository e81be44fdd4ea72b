// g++ 12 reports -Wmismatched-new-delete on the frame of a coroutine that returns a value
// once it inlines asio's frame allocation (GCC bug 109224, fixed in g++ 13); the pair
// does match.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "updates/updater.hpp"

#include "base/child_process.hpp"
#include "base/files.hpp"
#include "base/http_status.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace korvo::updates {
namespace {

constexpr std::string_view target_name = "linux";
constexpr std::string_view arch_name = "x86_64";

// Update addresses are https; test builds also talk to a loopback server over http.
bool allowed_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    return false;
  }
  return parsed->scheme() == "https" || (KORVO_TEST_HOOKS && parsed->scheme() == "http");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::optional<std::uint64_t> content_length(const http::Head& head) {
  for (const auto& [name, value] : head.headers) {
    if (name == "content-length") {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) {
        return n;
      }
    }
  }
  return std::nullopt;
}

// The temporary file a download goes to, removed (with its private folder, if any)
// unless it was moved into place.
struct TempDownload {
  std::filesystem::path file;
  std::optional<std::filesystem::path> folder;
  int fd = -1;

  TempDownload() = default;
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  ~TempDownload() {
    close_fd();
    if (!file.empty()) {
      ::unlink(file.c_str());
    }
    if (folder) {
      (void)base::remove_tree(*folder);
    }
  }
  void close_fd() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  // The file was moved into place: nothing is left to remove but the folder.
  void release_file() { file.clear(); }
};

// A file beside `target` (so that the final rename is atomic), readable only by the user.
std::expected<void, std::string> temp_beside(const std::filesystem::path& target, TempDownload& out) {
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected("creating a temporary file beside " + base::path_text(target) + ": " +
                           base::os_error(errno));
  }
  out.fd = fd;
  out.file = pattern;
  return {};
}

// A private folder of its own for a package file.
std::expected<void, std::string> temp_package(std::string_view extension, TempDownload& out) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    tmp = "/tmp";
  }
  std::string pattern = (tmp / "korvo-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("creating a temporary folder: " + base::os_error(errno));
  }
  out.folder = pattern;
  std::filesystem::path file = std::filesystem::path(pattern) / ("update." + std::string(extension));
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("creating " + base::path_text(file) + ": " + base::os_error(errno));
  }
  out.fd = fd;
  out.file = file;
  return {};
}

// Installs a package file with the system's package tool, asking for the administrator
// through polkit. The error names the tool's last line on standard error.
std::expected<void, std::string> install_package(InstallType type, const std::filesystem::path& file) {
  base::Command command;
  command.program = "pkexec";
  command.search_path = true;
  if (type == InstallType::deb) {
    command.args = {"dpkg", "-i", file.string()};
  } else {
    command.args = {"rpm", "-U", "--replacepkgs", file.string()};
  }
  std::string last_error;
  auto ended = base::run(command, [&](base::Stream stream, std::string_view line) {
    if (stream == base::Stream::err && !line.empty()) {
      last_error = std::string(line);
    }
    return true;
  });
  if (!ended) {
    return std::unexpected("starting the package installer: " + ended.error());
  }
  if (!ended->success()) {
    std::string text = "the package installer failed";
    if (ended->how == base::Ending::How::exited) {
      text += " with exit status " + std::to_string(ended->code);
    }
    if (!last_error.empty()) {
      text += ": " + last_error;
    }
    return std::unexpected(text);
  }
  return {};
}

}  // namespace

InstallType install_type_of(std::string_view bundle_type) {
  if (bundle_type == "deb") return InstallType::deb;
  if (bundle_type == "rpm") return InstallType::rpm;
  if (bundle_type == "appimage") return InstallType::appimage;
  return InstallType::none;
}

std::vector<std::string> platform_keys(InstallType type) {
  const std::string linux_key = std::string(target_name) + "-" + std::string(arch_name);
  const std::string windows_key = "windows-" + std::string(arch_name);
  switch (type) {
  case InstallType::deb: return {linux_key + "-deb"};
  case InstallType::rpm: return {linux_key + "-rpm", linux_key};
  case InstallType::appimage: return {linux_key + "-appimage", linux_key};
  case InstallType::msi: return {windows_key + "-msi"};
  case InstallType::nsis: return {windows_key + "-nsis", windows_key};
  case InstallType::none: return {};
  }
  return {};
}

std::expected<UpdaterSettings, std::string> updater_settings(const context::AppContext& context) {
  auto entry = context.config.plugins.find("updater");
  if (entry == context.config.plugins.end() || !entry->second.is_object()) {
    return std::unexpected(std::string("the updater has no settings"));
  }
  const auto& value = entry->second;
  UpdaterSettings settings;
  if (auto endpoints = value.find("endpoints"); endpoints != value.end() && endpoints->is_array()) {
    for (const auto& e : *endpoints) {
      if (!e.is_string()) {
        return std::unexpected(std::string("an update endpoint is not a text"));
      }
      settings.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto pubkey = value.find("pubkey"); pubkey != value.end() && pubkey->is_string()) {
    settings.pubkey = pubkey->get<std::string>();
  }
  settings.current_version = context.config.version;
  settings.install_type = install_type_of(context.config.bundle_type);
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    settings.appimage = std::filesystem::path(appimage);
  }
  std::error_code ec;
  settings.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return settings;
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings, runtime::Runtime& rt) {
  if (settings.endpoints.empty()) {
    return std::unexpected(std::string("no update endpoint is configured"));
  }
  for (const auto& endpoint : settings.endpoints) {
    if (!allowed_url(endpoint)) {
      return std::unexpected("the update endpoint must be an https URL: " + endpoint);
    }
  }
  auto key = parse_public_key(settings.pubkey);
  if (!key) {
    return std::unexpected(key.error());
  }
  auto current = context::Version::parse(settings.current_version);
  if (!current) {
    return std::unexpected("the running version does not parse: " + current.error());
  }
  auto client = http::Client::create();
  if (!client) {
    return std::unexpected(client.error());
  }
  rt.add_feeder(*client);
  return Updater(std::move(settings), *key, *std::move(current), *std::move(client), rt);
}

runtime::Task<std::expected<std::optional<PendingUpdate>, std::string>> Updater::check() {
  std::string last_error;
  for (auto address : settings_.endpoints) {
    replace_all(address, "{{target}}", target_name);
    replace_all(address, "{{arch}}", arch_name);
    replace_all(address, "{{current_version}}", settings_.current_version);
    http::Request request{"GET",
                          address,
                          {{"Accept", "application/json"}},
                          std::nullopt,
                          std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    auto sending = client_->send(std::move(request));
    auto response = co_await std::move(sending);
    if (!response) {
      last_error = "the update request failed: " + response.error().detail;
      continue;
    }
    const auto status = response->head().status;
    if (status == 204) {
      co_return std::nullopt;
    }
    if (status < 200 || status > 299) {
      last_error = "the update endpoint answered with status: " + base::status_line(status);
      continue;
    }
    auto reading = response->read_all();
    auto body = co_await std::move(reading);
    if (!body) {
      last_error = "reading the update manifest failed: " + body.error().detail;
      continue;
    }
    auto manifest = nlohmann::json::parse(*body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
      last_error = "the update manifest is not a JSON object";
      continue;
    }
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
      last_error = "the update manifest has no version";
      continue;
    }
    auto offered = context::Version::parse(version->get<std::string>());
    if (!offered) {
      last_error = "the update manifest's version does not parse: " + offered.error();
      continue;
    }
    if (*offered <= current_) {
      co_return std::nullopt;
    }
    PendingUpdate update{version->get<std::string>(), settings_.current_version, std::nullopt};
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
      update.notes = notes->get<std::string>();
    }
    if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
      update.date = date->get<std::string>();
    }
    update.manifest = *std::move(body);
    co_return update;
  }
  co_return std::unexpected(last_error);
}

runtime::Task<std::expected<Installed, std::string>> Updater::download_and_install(PendingUpdate update,
                                                                                   DownloadEvents events) {
  const auto type = settings_.install_type;
  if (type != InstallType::deb && type != InstallType::rpm && type != InstallType::appimage) {
    co_return std::unexpected(
        std::string("this copy of the program was not installed from a package that can be updated"));
  }
  // The record may have waited a while; no rollback whatever it says.
  auto offered = context::Version::parse(update.version);
  if (!offered || *offered <= current_) {
    co_return std::unexpected("the update's version " + update.version + " is not higher than the running version " +
                              settings_.current_version);
  }
  auto manifest = nlohmann::json::parse(update.manifest, nullptr, false);
  const nlohmann::json* entry = nullptr;
  const auto keys = platform_keys(type);
  if (manifest.is_object()) {
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
      for (const auto& key : keys) {
        if (auto found = platforms->find(key); found != platforms->end()) {
          entry = &*found;
          break;
        }
      }
    }
  }
  if (!entry || !entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
      !entry->contains("signature") || !(*entry)["signature"].is_string()) {
    co_return std::unexpected("the update manifest has no download for " + keys.front());
  }
  const std::string address = (*entry)["url"].get<std::string>();
  const std::string signature = (*entry)["signature"].get<std::string>();
  if (!allowed_url(address)) {
    co_return std::unexpected("the update's download URL must be an https URL: " + address);
  }

  std::filesystem::path target;
  TempDownload temp;
  if (type == InstallType::appimage) {
    if (!settings_.appimage || !settings_.appimage->is_absolute()) {
      co_return std::unexpected(std::string("APPIMAGE does not name the running AppImage, so it cannot be replaced"));
    }
    target = *settings_.appimage;
    if (auto made = temp_beside(target, temp); !made) {
      co_return std::unexpected(made.error());
    }
  } else if (auto made = temp_package(type == InstallType::deb ? "deb" : "rpm", temp); !made) {
    co_return std::unexpected(made.error());
  }

  auto sending = client_->send(http::Request{"GET", address, {}, std::nullopt, std::nullopt});
  auto response = co_await std::move(sending);
  if (!response) {
    co_return std::unexpected("Download request failed: " + response.error().detail);
  }
  const auto status = response->head().status;
  if (status < 200 || status > 299) {
    co_return std::unexpected("Download request failed with status: " + base::status_line(status));
  }
  if (events.started) {
    events.started(content_length(response->head()));
  }
  while (true) {
    auto reading = response->next_piece();
    auto piece = co_await std::move(reading);
    if (!piece) {
      co_return std::unexpected("Download failed: " + piece.error().detail);
    }
    if (!*piece) {
      break;
    }
    if (auto written = base::write_all(temp.fd, **piece); !written) {
      co_return std::unexpected("writing the download to " + base::path_text(temp.file) + ": " + written.error());
    }
    if (events.progress) {
      events.progress((*piece)->size());
    }
  }
  if (::fsync(temp.fd) != 0) {
    co_return std::unexpected("writing the download to " + base::path_text(temp.file) + ": " + base::os_error(errno));
  }
  if (events.finished) {
    events.finished();
  }

  if (auto verified = verify_file(key_, signature, temp.file); !verified) {
    co_return std::unexpected(verified.error());
  }

  if (type == InstallType::appimage) {
    struct stat st{};
    mode_t mode = 0755;
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    }
    if (::fchmod(temp.fd, mode) != 0) {
      co_return std::unexpected("setting the mode of " + base::path_text(temp.file) + ": " + base::os_error(errno));
    }
    temp.close_fd();
    if (::rename(temp.file.c_str(), target.c_str()) != 0) {
      co_return std::unexpected("replacing " + base::path_text(target) + ": " + base::os_error(errno));
    }
    temp.release_file();
    co_return Installed{target};
  }

  temp.close_fd();
  auto installing = rt_->blocking([type, file = temp.file] { return install_package(type, file); });
  auto installed = co_await std::move(installing);
  if (!installed) {
    co_return std::unexpected(installed.error());
  }
  co_return Installed{settings_.executable};
}

std::string restart(const std::filesystem::path& program) {
  auto cmdline = base::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (cmdline) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
  }
  if (args.empty()) {
    args.emplace_back();
  }
  args[0] = program.string();
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new program starts as a fresh start would: no signal blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::signal(SIGPIPE, SIG_DFL);
  ::execv(program.c_str(), argv.data());
  return "restarting " + base::path_text(program) + ": " + base::os_error(errno);
}

}  // namespace korvo::updates
