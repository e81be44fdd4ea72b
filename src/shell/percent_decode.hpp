#pragma once

#include <string>
#include <string_view>

namespace korvo::shell {

// Decodes every "%" followed by two hexadecimal digits; anything else stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace korvo::shell
