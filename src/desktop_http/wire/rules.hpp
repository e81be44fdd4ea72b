// What the page may ask of the API transport: the method table and the filter of its
// headers. No Asio and no GTK here.
#pragma once

#include "desktop_http/wire/api_request.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvo::desktop_http {

// Nothing when the method may be sent; else "invalid HTTP method" for a text that is no
// token, "HTTP method is not allowed" for a token outside the seven of the table.
std::optional<std::string_view> method_refusal(std::string_view method);

// The page's headers as they may go out: names folded to lower case, pairs in the page's
// order with repeats; the drop list (host, cookie, origin, referer, connection,
// content-length, transfer-encoding, sec-*, proxy-*) skipped without a word. The text of
// the first bad pair otherwise.
std::expected<HeaderList, std::string_view> filter_page_headers(const HeaderList& page_headers);

// A header value the transport sends: no control byte but the tab.
bool is_sendable_value(std::string_view value);

}  // namespace korvo::desktop_http
