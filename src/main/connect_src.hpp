#pragma once

#include "context/context.hpp"
#include "url/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvo::main {

// Appends the extra connect sources of the build (KORVO_DESKTOP_CSP_CONNECT_SRC) to the
// policy's "connect-src". A source that would let the page reach the API directly, or
// that is no usable network source, fails with a text that names it.
std::expected<void, std::string> extend_connect_src(context::AppContext& ctx, std::string_view setting,
                                                    const url::Url& transport_base, std::string_view api_origin);

// A text in double quotes with inner double quotes and backslashes escaped: the debug
// form of an error made from a text.
std::string debug_form(std::string_view text);

}  // namespace korvo::main
