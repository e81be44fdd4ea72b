// Build settings for tests: the defaults of a test build.
#pragma once

#include "main/build_settings.hpp"

namespace korvo::testing {

// Returns a new BuildSettings by value on each call, so a test may change its copy (the update
// tests set the endpoint, public key and bundle type) without touching other tests; test_hooks is
// true.
inline main::BuildSettings default_settings() {
  // Designated initializers must keep the order in which BuildSettings declares its fields; a
  // field left unnamed keeps its default member initializer.
  return main::BuildSettings{.api_base = "https://api.korvo.example",
                             .page_api_base = "https://api.korvo.example",
                             .sign_in_target = "",
                             .csp_connect_src = "",
                             .build_mode = "bundled",
                             .oss_sha = "0000000000000000000000000000000000000000",
                             .updater_pubkey = "key",
                             .bundle_type = "deb",
                             .resource_dir = "",
                             .license_name = "Apache-2.0",
                             .updater_endpoint = "",
                             .bad_version = "",
                             .installer_url = "https://code.korvo.example/korvo-installer.sh",
                             .installer_sha256 = "0000000000000000000000000000000000000000000000000000000000000000",
                             .test_hooks = true};
}

}  // namespace korvo::testing
