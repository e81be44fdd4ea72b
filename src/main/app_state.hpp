// The application shell's own state objects.
#pragma once

#include "url/url.hpp"

#include <mutex>
#include <optional>

namespace korvo::main {

// Read-only after start-up.
struct AppConfig {
  url::Url server_url;                // the API base; its origin is the server's
  url::Url sign_in_url;               // the service's web app for signing in
  std::optional<url::Url> bundle_url; // the embedded page's own origin
};

// The one zoom factor of the program, 1.0 at every start.
struct ZoomState {
  std::mutex mutex;
  double factor = 1.0;
};

}  // namespace korvo::main
