// The one source file that reads the generated settings header; a variant executable
// compiles it again against another header.
#include "main/build_settings.hpp"

#include <korvo_build_settings.h>

namespace korvo::main {
namespace {

// A setting that only test builds read; other builds see it empty.
constexpr std::string_view test_only(std::string_view value) {
  return KORVO_SETTING_TEST_HOOKS ? value : std::string_view();
}

}  // namespace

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
      .updater_endpoint = test_only(KORVO_SETTING_KORVO_UPDATER_ENDPOINT),
      .bad_version = test_only(KORVO_SETTING_KORVO_TEST_BAD_VERSION),
      .installer_url = KORVO_SETTING_KORVO_INSTALLER_URL,
      .installer_sha256 = KORVO_SETTING_KORVO_INSTALLER_SHA256,
      .test_hooks = KORVO_SETTING_TEST_HOOKS != 0,
  };
  return settings;
}

}  // namespace korvo::main
