#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvo::shell {

// Standard base64 with padding.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace korvo::shell
