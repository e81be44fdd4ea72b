// Random bytes from the system's random source, for ids, nonces and verifiers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace korvo::base {

// Fills `out` from getrandom, reads interrupted by a signal repeated. The error is "the
// system's random source failed: " and the system's error text, or "it gave no bytes"
// when a read brings nothing.
std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

// The 16 bytes of a random version-4 UUID (RFC 4122 variant); errors as random_bytes.
std::expected<std::array<std::uint8_t, 16>, std::string> random_uuid_bytes();

}  // namespace korvo::base
