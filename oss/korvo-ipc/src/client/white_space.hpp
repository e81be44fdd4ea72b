// White space as Unicode defines it (the White_Space property), trimmed from answer lines.
#pragma once

#include <string_view>

namespace korvo::ipc::client_detail {

// The text without white space at either end; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace korvo::ipc::client_detail
