// The Origin header that a webview sends for a page, so that the probe's caller passes
// the permission check as a page at that address would.
#pragma once

#include "url/url.hpp"

#include <string>

namespace korvo::probe {

// Web addresses give their standard origin, with a port that is not the scheme's
// default; the window shell's own scheme gives "shell://localhost"; anything without a
// host (a file, data or about page) gives "null", as a browser sends it.
std::string origin_of(const url::Url& page);

}  // namespace korvo::probe
