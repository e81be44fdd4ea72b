// Serving the embedded page under the shell's own scheme: which file a path names, and
// the content security policy that every HTML page carries, with fresh nonces.
#pragma once

#include "context/context.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::shell {

struct PageResponse {
  std::string path;  // the file that was served
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> csp;  // the Content-Security-Policy header of an HTML page
};

// Serves the request for `url_path` (the URL's path as sent, percent-escapes kept). A
// path that names no file is answered by the start page; an error only when even the
// start page cannot be read or its nonces cannot be made.
std::expected<PageResponse, std::string> serve_page(const context::AppContext& ctx, std::string_view url_path);

// A fresh, unpredictable nonce for one script of one served page; an error when the
// system's random source fails.
std::expected<std::string, std::string> new_nonce();

}  // namespace korvo::shell
