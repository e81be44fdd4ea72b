// What the history puts on new rows: random ids and times.
#include "chat_history/history.hpp"

#include "base/files.hpp"

#include "korvo/ipc/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace korvo::chat_history {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::expected<std::string, std::string> new_id() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return std::unexpected("the system's random source failed: " + base::os_error(errno));
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return ipc::Uuid(bytes).to_string();
}

}  // namespace korvo::chat_history
