// The API transport's URL rules: which URLs share an origin, and which URLs the page may
// reach through the native transport.
#pragma once

#include "url/url.hpp"

namespace korvo::desktop_http {

// Same scheme, same host (or both none) and same effective port, for every scheme: two
// URLs of the window shell's own scheme on one host compare equal here, where the
// standard would give each an opaque origin.
bool same_origin(const url::Url& a, const url::Url& b);

// True when `url` may be sent through the API transport whose base is `base`: http or
// https, same origin as the base, no user name or password, and a path under "/api/" or
// "/auth/" as the parser serialised it.
bool is_api_url(const url::Url& url, const url::Url& base);

}  // namespace korvo::desktop_http
