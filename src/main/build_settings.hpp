// The settings fixed when the program is built. One source file per executable
// (exe/build_settings.cpp) fills them from the generated header, so the rest of the
// program takes them as a plain value and tests can hand in their own.
#pragma once

#include <string_view>

namespace korvo::main {

struct BuildSettings {
  std::string_view api_base;          // VITE_API_BASE_URL
  std::string_view page_api_base;     // KORVO_PAGE_API_BASE
  std::string_view sign_in_target;    // KORVO_URL
  std::string_view csp_connect_src;   // KORVO_DESKTOP_CSP_CONNECT_SRC
  std::string_view build_mode;        // KORVO_BUILD_MODE
  std::string_view oss_sha;           // KORVO_OSS_SHA
  std::string_view updater_pubkey;    // KORVO_UPDATER_PUBKEY
  std::string_view bundle_type;       // KORVO_BUNDLE_TYPE
  std::string_view resource_dir;      // KORVO_RESOURCE_DIR; empty: "resources" beside the executable
  std::string_view license_name;      // KORVO_LICENSE_NAME
  std::string_view updater_endpoint;  // KORVO_UPDATER_ENDPOINT (test builds); empty: the service's
  std::string_view bad_version;       // KORVO_TEST_BAD_VERSION (test builds); empty: none
  std::string_view installer_url;     // KORVO_INSTALLER_URL
  std::string_view installer_sha256;  // KORVO_INSTALLER_SHA256
  bool test_hooks = false;            // KORVO_TEST_HOOKS
};

// The settings this executable was built with.
const BuildSettings& build_settings();

}  // namespace korvo::main
