/*
 * Fills buffers from getrandom in a loop, because one call may return fewer bytes than asked, and
 * derives version-4 UUID bytes from such a fill.
 */
#include "base/random.hpp"

#include "base/files.hpp"

#include <sys/random.h>

#include <cerrno>

namespace korvo::base {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // Asking again would only get nothing again.
      return std::unexpected(std::string("the system's random source failed: it gave no bytes"));
    } else if (errno != EINTR) {
      // After EINTR the loop asks again with `got` unchanged, so no byte is skipped.
      return std::unexpected("the system's random source failed: " + os_error(errno));
    }
  }
  return {};
}

std::expected<std::array<std::uint8_t, 16>, std::string> random_uuid_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random_bytes(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  // Only the version and variant bits are forced, which leaves 122 random bits.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

}  // namespace korvo::base
