#pragma once

#include <string_view>

#include "url/url.hpp"

namespace korvo::main {

// `text` read as a URL reference against `base`; a copy of `base` when it does not parse.
url::Url join_or_base(const url::Url& base, std::string_view text);

}  // namespace korvo::main
