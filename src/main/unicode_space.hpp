// White space as Unicode defines it (the White_Space property), for the trims and splits
// of texts that come from build settings and the page.
#pragma once

#include <string_view>
#include <vector>

namespace korvo::main {

// The length of the white-space character at the start of `text` (UTF-8), or 0.
std::size_t unicode_space_at(std::string_view text);

std::string_view trim_unicode_space(std::string_view text);

// The pieces between runs of white space; no piece is empty.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace korvo::main
