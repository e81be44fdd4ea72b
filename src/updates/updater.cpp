/*
 * Checks the update endpoints for a newer version, and downloads, verifies and installs it for
 * deb, rpm and AppImage copies on Linux. updater_settings reads the app's config and environment,
 * and Updater::create checks the endpoints, key and running version before attaching an HTTP
 * client. check walks the endpoints until one answers definitively, keeping the manifest text in
 * the pending record. download_and_install streams the file into a TempDownload, verifies its
 * signature, then either renames the AppImage into place or runs the package tool; restart then
 * execs the installed program with the same arguments. Test builds can override the size and time
 * limits.
 */
#include "runtime/frame_warning.hpp"

#include "updates/updater.hpp"

#include "updates/manifest.hpp"
#include "updates/temp_download.hpp"

#include "base/child_process.hpp"
#include "base/files.hpp"
#include "base/http_status.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace korvo::updates {
namespace {

// Substituted for {{target}} and {{arch}} in endpoint addresses and joined into the platform keys,
// for example "linux-x86_64-deb".
constexpr std::string_view target_name = "linux";
constexpr std::string_view arch_name = "x86_64";

// Update addresses are https; test builds also talk to a loopback server over http.
bool allowed_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  // An address that does not parse is refused whatever its text begins with.
  if (!parsed) {
    return false;
  }
  return parsed->scheme() == "https" || (KORVO_TEST_HOOKS && parsed->scheme() == "http");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so text inserted by a replacement is not searched
  // again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// "1 GiB", "512 KiB", or the number of bytes.
std::string size_text(std::uint64_t bytes) {
  for (auto [unit, name] :
       {std::pair<std::uint64_t, std::string_view>{1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}}) {
    // Uses the largest unit that divides exactly: 1572864 bytes is not whole MiB, so it becomes
    // "1536 KiB".
    if (bytes >= unit && bytes % unit == 0) {
      return std::to_string(bytes / unit) + " " + std::string(name);
    }
  }
  return std::to_string(bytes) + " bytes";
}

// "30 s", "60 min", or milliseconds.
std::string duration_text(std::chrono::milliseconds d) {
  // 3600000 ms gives "60 min", 90000 ms gives "90 s" and 1500 ms gives "1500 ms".
  if (d.count() >= 60'000 && d.count() % 60'000 == 0) {
    return std::to_string(d.count() / 60'000) + " min";
  }
  if (d.count() % 1000 == 0) {
    return std::to_string(d.count() / 1000) + " s";
  }
  return std::to_string(d.count()) + " ms";
}

// The text of a download that failed in the HTTP client, before or after its head.
std::string download_failure(const http::Error& error, const UpdateLimits& limits, std::string_view prefix) {
  // The three limit errors name the limit that was hit; any other error is the prefix followed by
  // the client's detail.
  switch (error.kind) {
  case http::Error::Kind::stalled: return "Download failed: the server sent nothing for " + duration_text(limits.stall);
  case http::Error::Kind::timed_out:
    return "Download failed: the download took longer than " + duration_text(limits.download_time);
  case http::Error::Kind::too_large:
    return "Download failed: the update is larger than " + size_text(limits.download_bytes);
  default: return std::string(prefix) + error.detail;
  }
}

#if KORVO_TEST_HOOKS
std::mutex test_limits_mutex;
std::optional<UpdateLimits> test_limits;
#endif

// Test builds use limits set through set_limits_for_tests when there are any; otherwise
// UpdateLimits' defaults apply.
UpdateLimits limits_of_this_build() {
#if KORVO_TEST_HOOKS
  std::lock_guard lock(test_limits_mutex);
  if (test_limits) {
    return *test_limits;
  }
#endif
  return UpdateLimits{};
}

// Installs a package file with the system's package tool, asking for the administrator
// through polkit. The error names the tool's last line on standard error.
std::expected<void, std::string> install_package(InstallType type, const std::filesystem::path& file) {
  base::Command command;
  // pkexec is looked up through PATH. deb uses dpkg -i, and any other type gets rpm -U, where
  // --replacepkgs lets the same package be installed again.
  command.program = "pkexec";
  command.search_path = true;
  if (type == InstallType::deb) {
    command.args = {"dpkg", "-i", file.string()};
  } else {
    command.args = {"rpm", "-U", "--replacepkgs", file.string()};
  }
  std::string last_error;
  // Returning true keeps the lines coming; only the last non-empty standard-error line is kept for
  // the error.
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
    // An exit status is named only for a normal exit, not for an ending by signal.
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

// Feeds the verifier the whole content of the file `fd`, from its start; the error is the
// system's error text.
std::expected<void, std::string> verify_contents(Verifier& verifier, int fd) {
  constexpr std::size_t buffer_size = std::size_t{256} * 1024;
  // The buffer is left uninitialized, since pread fills whatever is passed on.
  auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  for (off_t offset = 0;;) {
    // pread from an explicit offset starts at byte 0, although writing left the file position at
    // the end.
    ssize_t n = ::pread(fd, buffer.get(), buffer_size, offset);
    // An interrupted read is retried at the same offset.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(base::os_error(errno));
    }
    if (n == 0) {
      return {};
    }
    verifier.update({buffer.get(), static_cast<std::size_t>(n)});
    offset += n;
  }
}

}  // namespace

// Any other bundle type, including the Windows ones, gives none, which cannot be updated.
InstallType install_type_of(std::string_view bundle_type) {
  if (bundle_type == "deb") return InstallType::deb;
  if (bundle_type == "rpm") return InstallType::rpm;
  if (bundle_type == "appimage") return InstallType::appimage;
  return InstallType::none;
}

// Keys run from the most specific to the generic one. deb and msi have no generic fallback, and
// none has no key at all.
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
  // A missing updater entry, or one that is not an object, is an error.
  if (entry == context.config.plugins.end() || !entry->second.is_object()) {
    return std::unexpected(std::string("the updater has no settings"));
  }
  const auto& value = entry->second;
  UpdaterSettings settings;
  // A missing or non-array endpoints value leaves the list empty, which create refuses; any
  // non-text element fails the whole read.
  if (auto endpoints = value.find("endpoints"); endpoints != value.end() && endpoints->is_array()) {
    for (const auto& e : *endpoints) {
      if (!e.is_string()) {
        return std::unexpected(std::string("an update endpoint is not a text"));
      }
      settings.endpoints.push_back(e.get<std::string>());
    }
  }
  // A missing pubkey stays empty and is left for parse_public_key to refuse or accept.
  if (auto pubkey = value.find("pubkey"); pubkey != value.end() && pubkey->is_string()) {
    settings.pubkey = pubkey->get<std::string>();
  }
  settings.current_version = context.config.version;
  settings.install_type = install_type_of(context.config.bundle_type);
  // An empty APPIMAGE counts as unset.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    settings.appimage = std::filesystem::path(appimage);
  }
  std::error_code ec;
  // If the link cannot be read, the error is ignored and executable stays empty.
  settings.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  settings.limits = limits_of_this_build();
  return settings;
}

#if KORVO_TEST_HOOKS
void set_limits_for_tests(std::optional<UpdateLimits> limits) {
  std::lock_guard lock(test_limits_mutex);
  test_limits = limits;
}
#endif

std::expected<std::shared_ptr<http::Client>, std::string> SharedClient::get() {
  std::lock_guard lock(mutex_);
  // The client is made on first use under the mutex and handed to every later caller; a failed
  // creation is tried again on the next call.
  if (!client_) {
    auto made = http::Client::create();
    if (!made) {
      return std::unexpected(made.error());
    }
    client_ = *std::move(made);
  }
  return client_;
}

std::expected<Updater, std::string> Updater::create(UpdaterSettings settings, runtime::Runtime& rt,
                                                    SharedClient* shared) {
  // Every endpoint must pass allowed_url before any request is sent.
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
  // With a SharedClient the one client is reused; otherwise a new client is made for this updater.
  auto client = shared ? shared->get() : http::Client::create();
  if (!client) {
    return std::unexpected(client.error());
  }
  rt.add_feeder(*client);
  return Updater(std::move(settings), *key, *std::move(current), *std::move(client), rt);
}

std::expected<Updater, std::string> app_updater(shell::App& app, UpdaterClient client) {
  auto settings = updater_settings(app.context());
  if (!settings) {
    return std::unexpected(settings.error());
  }
  // Only UpdaterClient::shared uses the client kept in UpdateState.
  return Updater::create(*std::move(settings), app.runtime(),
                         client == UpdaterClient::shared ? &app.state<UpdateState>().client : nullptr);
}

runtime::Task<std::expected<std::optional<PendingUpdate>, std::string>> Updater::check() {
  std::string last_error;
  // Each address is a copy, so replacing placeholders leaves the settings unchanged.
  for (auto address : settings_.endpoints) {
    replace_all(address, "{{target}}", target_name);
    replace_all(address, "{{arch}}", arch_name);
    replace_all(address, "{{current_version}}", settings_.current_version);
    http::Request request{"GET",
                          address,
                          {{"Accept", "application/json"}},
                          std::nullopt,
                          std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    request.max_body = settings_.limits.manifest_bytes;
    auto sending = client_->send(std::move(request));
    auto response = co_await std::move(sending);
    if (!response) {
      last_error = "the update request failed: " + response.error().detail;
      continue;
    }
    const auto status = response->head().status;
    // 204 means no update and ends the check without asking the other endpoints.
    if (status == 204) {
      co_return std::nullopt;
    }
    // Any failure moves on to the next endpoint; last_error is returned only when every endpoint
    // fails, and it holds the last one's reason.
    if (status < 200 || status > 299) {
      last_error = "the update endpoint answered with status: " + base::status_line(status);
      continue;
    }
    auto reading = response->read_all();
    auto body = co_await std::move(reading);
    if (!body) {
      last_error = body.error().kind == http::Error::Kind::too_large
                       ? "the update manifest is larger than " + size_text(settings_.limits.manifest_bytes)
                       : "reading the update manifest failed: " + body.error().detail;
      continue;
    }
    auto manifest = Manifest::read(*body);
    if (!manifest) {
      last_error = "the update manifest is not a JSON object";
      continue;
    }
    if (!manifest->version) {
      last_error = "the update manifest has no version";
      continue;
    }
    auto offered = context::Version::parse(*manifest->version);
    if (!offered) {
      last_error = "the update manifest's version does not parse: " + offered.error();
      continue;
    }
    // An equal or lower version ends the check with no update.
    if (*offered <= current_) {
      co_return std::nullopt;
    }
    PendingUpdate update{*manifest->version, settings_.current_version, manifest->notes};
    update.date = manifest->pub_date;
    // The manifest text travels with the record, so the download needs no second request.
    update.manifest = *std::move(body);
    co_return update;
  }
  co_return std::unexpected(last_error);
}

runtime::Task<std::expected<Installed, std::string>> Updater::download_and_install(PendingUpdate update,
                                                                                   DownloadEvents events) {
  const auto type = settings_.install_type;
  // Only deb, rpm and AppImage copies are updated here.
  if (type != InstallType::deb && type != InstallType::rpm && type != InstallType::appimage) {
    co_return std::unexpected(
        std::string("this copy of the program was not installed from a package that can be updated"));
  }
  // The record may have waited a while; no rollback whatever it says.
  auto offered = context::Version::parse(update.version);
  // A version that does not parse is refused the same way.
  if (!offered || *offered <= current_) {
    co_return std::unexpected("the update's version " + update.version + " is not higher than the running version " +
                              settings_.current_version);
  }
  const auto keys = platform_keys(type);
  auto manifest = Manifest::read(update.manifest);
  const Manifest::Download* entry = manifest ? manifest->entry(keys) : nullptr;
  if (!entry || !entry->url || !entry->signature) {
    // The error names the most specific key, for example "linux-x86_64-deb".
    co_return std::unexpected("the update manifest has no download for " + keys.front());
  }
  const std::string address = *entry->url;
  const std::string signature = *entry->signature;
  if (!allowed_url(address)) {
    co_return std::unexpected("the update's download URL must be an https URL: " + address);
  }

  // A signature that cannot hold spares the download.
  auto verifier = Verifier::start(key_, signature);
  if (!verifier) {
    co_return std::unexpected(verifier.error());
  }
  const UpdateLimits& limits = settings_.limits;

  // A package is verified from its sealed file, once nothing can change it any more.
  const bool package = type != InstallType::appimage;
  std::optional<TempDownload> temp;
  if (type == InstallType::appimage) {
    // The target must be an absolute path, because TempDownload::beside places its file in the
    // target's parent folder.
    if (!settings_.appimage || !settings_.appimage->is_absolute()) {
      co_return std::unexpected(std::string("APPIMAGE does not name the running AppImage, so it cannot be replaced"));
    }
    auto made = TempDownload::beside(*settings_.appimage);
    if (!made) {
      co_return std::unexpected(made.error());
    }
    temp.emplace(*std::move(made));
  } else {
    auto made = TempDownload::package();
    if (!made) {
      co_return std::unexpected(made.error());
    }
    temp.emplace(*std::move(made));
  }

  // The deadline covers the whole download, stall_limit covers a silent server and max_body caps
  // the size.
  http::Request request{"GET", address, {}, std::nullopt, std::chrono::steady_clock::now() + limits.download_time};
  request.stall_limit = limits.stall;
  request.max_body = limits.download_bytes;
  auto sending = client_->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) {
    co_return std::unexpected(download_failure(response.error(), limits, "Download request failed: "));
  }
  const auto status = response->head().status;
  if (status < 200 || status > 299) {
    co_return std::unexpected("Download request failed with status: " + base::status_line(status));
  }
  if (events.started) {
    events.started(response->head().content_length());
  }
  while (true) {
    auto reading = response->next_piece();
    auto piece = co_await std::move(reading);
    if (!piece) {
      co_return std::unexpected(download_failure(piece.error(), limits, "Download failed: "));
    }
    const auto& bytes = *piece;
    // An empty piece marks the end of the body.
    if (!bytes) {
      break;
    }
    // Package bytes are verified later from the sealed file, so bytes seen here are not the ones
    // that count.
    if (!package) {
      verifier->update(*bytes);
    }
    if (auto written = base::write_all(temp->fd(), *bytes); !written) {
      co_return std::unexpected("writing the download: " + written.error());
    }
    if (events.progress) {
      events.progress(bytes->size());
    }
  }
  // The data reaches the disk before the rename; a memory file takes the call too.
  if (::fsync(temp->fd()) != 0) {
    co_return std::unexpected("writing the download: " + base::os_error(errno));
  }
  if (events.finished) {
    events.finished();
  }

  std::filesystem::path package_file;
  if (package) {
    auto sealed = temp->seal_package();
    if (!sealed) {
      co_return std::unexpected(sealed.error());
    }
    package_file = *std::move(sealed);
    // The whole sealed content is read back from byte 0 into the verifier.
    if (auto read = verify_contents(*verifier, temp->fd()); !read) {
      co_return std::unexpected("reading the update: " + read.error());
    }
  }
  // On any failure here the TempDownload is destroyed with this frame, taking the unverified file
  // with it.
  if (auto verified = verifier->finish(); !verified) {
    co_return std::unexpected(verified.error());
  }

  if (type == InstallType::appimage) {
    struct stat st{};
    mode_t mode = 0755;
    // The new AppImage takes the permission bits of the running one, or 0755 when stat fails.
    if (::stat(settings_.appimage->c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    }
    if (::fchmod(temp->fd(), mode) != 0) {
      co_return std::unexpected("setting the mode of the update: " + base::os_error(errno));
    }
    // The rename replaces the path atomically; the running program keeps its old file.
    if (auto replaced = temp->replace_target(); !replaced) {
      co_return std::unexpected(replaced.error());
    }
    co_return Installed{*settings_.appimage};
  }

  // Runs on a blocking thread because pkexec waits for the password and the installer. The sealed
  // file stays open in temp until this frame ends, so its /proc path stays valid.
  auto installing = rt_->blocking([type, path = package_file] { return install_package(type, path); });
  auto installed = co_await std::move(installing);
  if (!installed) {
    co_return std::unexpected(installed.error());
  }
  // The package replaced the program at the path read from /proc/self/exe.
  co_return Installed{settings_.executable};
}

std::string restart(const std::filesystem::path& program) {
  auto cmdline = base::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (cmdline) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      // The text is split at NULs. For "a\0b\0" this gives "a" and "b", and a text without a final
      // NUL still keeps its last argument.
      auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
  }
  // When cmdline cannot be read, the argument list holds only the program.
  if (args.empty()) {
    args.emplace_back();
  }
  // argv[0] becomes the new program's path; the other arguments are kept.
  args[0] = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // Buffered output is flushed, because execv would discard it.
  std::fflush(nullptr);
  // The new program starts as a fresh start would: no signal blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Ignored SIGPIPE survives execv, so it is set back to its default.
  std::signal(SIGPIPE, SIG_DFL);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed.
  return "restarting " + base::path_text(program) + ": " + base::os_error(errno);
}

}  // namespace korvo::updates
