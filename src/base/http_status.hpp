// The words of HTTP statuses, for the texts that name a status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::base {

// The canonical reason phrase of a status, "" for one that has none.
std::string_view status_text(std::uint16_t status);

// A status with its reason phrase, as in "404 Not Found"; "599 <unknown status code>" for
// one that has none.
std::string status_line(std::uint16_t status);

}  // namespace korvo::base
