// Diagnostics: single lines on standard error, each written whole.
#pragma once

#include <string_view>

namespace korvo::base {

// Writes `line` and a newline to standard error and flushes it.
void diagnostic(std::string_view line);

}  // namespace korvo::base
