// What the history puts on new rows: random ids and times.
#include "chat_history/history.hpp"

#include "base/random.hpp"

#include "korvo/ipc/uuid.hpp"

namespace korvo::chat_history {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::expected<std::string, std::string> new_id() {
  auto bytes = base::random_uuid_bytes();
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return ipc::Uuid(*bytes).to_string();
}

}  // namespace korvo::chat_history
