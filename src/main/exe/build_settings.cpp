// The one source file that reads the generated settings header; a variant executable
// compiles it again against another header.
#include "main/build_settings.hpp"

#include <korvo_build_settings.h>

namespace korvo::main {

const BuildSettings& build_settings() {
  static const BuildSettings settings{
      .api_base = KORVO_SETTING_VITE_API_BASE_URL,
      .page_api_base = KORVO_SETTING_KORVO_PAGE_API_BASE,
      .sign_in_target = KORVO_SETTING_KORVO_URL,
      .csp_connect_src = KORVO_SETTING_KORVO_DESKTOP_CSP_CONNECT_SRC,
      .build_mode = KORVO_SETTING_KORVO_BUILD_MODE,
      .oss_sha = KORVO_SETTING_KORVO_OSS_SHA,
      .updater_pubkey = KORVO_SETTING_KORVO_UPDATER_PUBKEY,
      .bundle_type = KORVO_SETTING_KORVO_BUNDLE_TYPE,
      .resource_dir = KORVO_SETTING_KORVO_RESOURCE_DIR,
      .license_name = KORVO_SETTING_KORVO_LICENSE_NAME,
      .updater_endpoint = KORVO_SETTING_TEST_HOOKS ? KORVO_SETTING_KORVO_UPDATER_ENDPOINT : "",
      .bad_version = KORVO_SETTING_TEST_HOOKS ? KORVO_SETTING_KORVO_TEST_BAD_VERSION : "",
      .installer_url = KORVO_SETTING_KORVO_INSTALLER_URL,
      .installer_sha256 = KORVO_SETTING_KORVO_INSTALLER_SHA256,
      .test_hooks = KORVO_SETTING_TEST_HOOKS != 0,
  };
  return settings;
}

}  // namespace korvo::main
