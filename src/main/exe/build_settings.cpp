// The one source file that reads the generated settings header; a build with other values
// compiles it again against another header.
#include "main/build_settings.hpp"

#include <korvo_build_settings.h>

#if KORVO_SETTING_TEST_HOOKS
#include <cstdlib>
#include <forward_list>
#include <string>
#endif

namespace korvo::main {
namespace {

// In a build with the test seams, KORVO_TEST_SETTING_<NAME> in the environment replaces the
// setting <NAME>: a test hands the program the port of a fake it started on a free port, or
// a setting whose start-up must fail, without a build of its own. A release reads nothing.
std::string_view setting([[maybe_unused]] const char* variable, std::string_view built) {
#if KORVO_SETTING_TEST_HOOKS
  // Copied: the settings are viewed for the whole run, whatever later changes the environment.
  // Only filled while build_settings() initialises its static, which runs once.
  static std::forward_list<std::string> given;
  if (const char* value = std::getenv(variable); value != nullptr) {
    return given.emplace_front(value);
  }
#endif
  return built;
}

// A setting that only test builds read; other builds see it empty.
constexpr std::string_view test_only(std::string_view value) {
  return KORVO_SETTING_TEST_HOOKS ? value : std::string_view();
}

}  // namespace

#define KORVO_SETTING(name) setting("KORVO_TEST_SETTING_" #name, KORVO_SETTING_##name)

const BuildSettings& build_settings() {
  static const BuildSettings settings{
      .api_base = KORVO_SETTING(VITE_API_BASE_URL),
      .page_api_base = KORVO_SETTING(KORVO_PAGE_API_BASE),
      .sign_in_target = KORVO_SETTING(KORVO_URL),
      .csp_connect_src = KORVO_SETTING(KORVO_DESKTOP_CSP_CONNECT_SRC),
      .build_mode = KORVO_SETTING(KORVO_BUILD_MODE),
      .oss_sha = KORVO_SETTING(KORVO_OSS_SHA),
      .updater_pubkey = KORVO_SETTING(KORVO_UPDATER_PUBKEY),
      .bundle_type = KORVO_SETTING(KORVO_BUNDLE_TYPE),
      .resource_dir = KORVO_SETTING(KORVO_RESOURCE_DIR),
      .license_name = KORVO_SETTING(KORVO_LICENSE_NAME),
      .updater_endpoint = test_only(KORVO_SETTING(KORVO_UPDATER_ENDPOINT)),
      .bad_version = test_only(KORVO_SETTING(KORVO_TEST_BAD_VERSION)),
      .installer_url = KORVO_SETTING(KORVO_INSTALLER_URL),
      .installer_sha256 = KORVO_SETTING(KORVO_INSTALLER_SHA256),
      .test_hooks = KORVO_SETTING_TEST_HOOKS != 0,
  };
  return settings;
}

#undef KORVO_SETTING

}  // namespace korvo::main
