// What the application shell offers the subsystems: its configuration state object, the
// main window, and the URL join that its navigation rules and the sign-in link share. The
// folder holds them below the subsystems that use them; `main` holds the rest of the
// application shell.
#pragma once

#include "shell/app.hpp"
#include "url/url.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::app_shell {

// The page's own origin under the window shell's scheme.
inline constexpr std::string_view BUNDLE_ORIGIN = "shell://localhost";

// The label of the program's one webview window.
inline constexpr std::string_view MAIN_LABEL = "main";

// The configuration state object; read-only after start-up.
struct AppConfig {
  url::Url server_url;                 // the API base; its origin is the server's
  url::Url sign_in_url;                // the service's web app for signing in
  std::optional<url::Url> bundle_url;  // the embedded page's own origin
};

// The webview window labelled "main", or null. Main thread only.
std::shared_ptr<shell::Window> main_window(shell::App& app);
// Shows, unminimizes and focuses the main window; failures are written, not returned.
// Main thread only.
void show_main_window(shell::App& app);

// `text` read as a URL reference against `base`; a copy of `base` when it does not parse.
url::Url join_or_base(const url::Url& base, std::string_view text);

// A URL as diagnostics may print it: without user name and password, query and fragment,
// which can carry a password, a sign-in code or a token.
std::string redacted_url(const url::Url& url);
// The same for a text: its parsed form redacted, or, when it does not parse, the text up
// to its first "?" or "#".
std::string redacted_url(std::string_view text);

}  // namespace korvo::app_shell
