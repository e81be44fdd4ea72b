// The webview's cookie store as the engine uses it: the Cookie header of one hop, and
// the Set-Cookie headers of an answer written back. Each hops to the main thread, where
// the store lives, and resumes once the store has answered.
#pragma once

#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {

// Every cookie of the webview's store, as it answers on the main thread.
runtime::Task<ListedCookies> list_cookies(Webview webview);

// The Cookie header for a request to `hop` from the store's cookies; none when there is
// nothing to send. Fails with "cannot read session cookies" when the listing failed.
std::expected<std::optional<std::string>, std::string> hop_cookie_header(const ListedCookies& cookies,
                                                                         const url::Url& hop);

// Sets or deletes in the store what the answer's Set-Cookie headers ask, in their order,
// and resumes once the store has applied every change, so the next hop's listing sees
// them. Fails with "cannot update session cookies".
runtime::Task<std::expected<void, std::string>> write_back_cookies(Webview webview, HeaderList fields, url::Url hop);

}  // namespace korvo::desktop_http
