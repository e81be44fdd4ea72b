// The updater: asks the update endpoint for a manifest, decides whether it offers a newer
// version, and downloads, verifies and installs an offered update according to how this
// copy of the program was installed.
#pragma once

#include "http/http.hpp"
#include "runtime/runtime.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

#include "context/context.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::updates {

// The package format this copy was installed from.
enum class InstallType { none, deb, rpm, appimage, msi, nsis };

// The build's bundle type ("deb", "rpm", "appimage"); anything else counts as none.
InstallType install_type_of(std::string_view bundle_type);

// The keys of the manifest's "platforms" object that belong to an install type, most
// specific first; empty for a type that has none.
std::vector<std::string> platform_keys(InstallType type);

// What the update server may send, in time and size. The program uses these values; a
// test shortens them.
struct UpdateLimits {
  std::uint64_t manifest_bytes = std::uint64_t{1} << 20;
  // Well above the program's own package; the README states it.
  std::uint64_t download_bytes = std::uint64_t{1} << 30;
  // The longest a download may go without a byte arriving, and the longest it may take.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  std::chrono::milliseconds download_time = std::chrono::hours(1);
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates, tried in order
  std::string pubkey;                  // base64 of a minisign public key file
  std::string current_version;
  InstallType install_type = InstallType::none;
  // The AppImage file that is run ($APPIMAGE), for the AppImage type.
  std::optional<std::filesystem::path> appimage;
  // The running program's file, started again after a package install.
  std::filesystem::path executable;
  UpdateLimits limits;
};

// The settings of this program: the context's "updater" plugin settings and version, the
// build's bundle type, and $APPIMAGE.
std::expected<UpdaterSettings, std::string> updater_settings(const context::AppContext& context);

#if KORVO_TEST_HOOKS
// Gives `updater_settings` other limits (none: the program's own), so that a test of the
// whole application meets them in moments.
void set_limits_for_tests(std::optional<UpdateLimits> limits);
#endif

// What a finished install leaves to start.
struct Installed {
  std::filesystem::path program;
};

// The download's progress: the length of each piece as it arrives, after the content
// length the server announced (none when it announced none).
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

class Updater {
public:
  // Fails when an endpoint or the public key is unusable.
  static std::expected<Updater, std::string> create(UpdaterSettings settings, runtime::Runtime& rt);

  // The update the endpoint offers when its version is higher than the running one;
  // none when it offers nothing (status 204) or nothing newer.
  runtime::Task<std::expected<std::optional<PendingUpdate>, std::string>> check();

  // Downloads the update into a private temporary file, checking its signature with the
  // configured key as it arrives, and installs it. Nothing is replaced and no package
  // tool runs unless every check passed; no temporary file outlives the call.
  runtime::Task<std::expected<Installed, std::string>> download_and_install(PendingUpdate update,
                                                                            DownloadEvents events = {});

  InstallType install_type() const { return settings_.install_type; }

private:
  Updater(UpdaterSettings settings, PublicKey key, context::Version current, std::shared_ptr<http::Client> client,
          runtime::Runtime& rt)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)), client_(std::move(client)), rt_(&rt) {}

  UpdaterSettings settings_;
  PublicKey key_;
  context::Version current_;
  std::shared_ptr<http::Client> client_;
  runtime::Runtime* rt_;
};

// Replaces the running process with `program`, given this process's arguments; returns
// only when that failed, with the reason.
std::string restart(const std::filesystem::path& program);

}  // namespace korvo::updates
