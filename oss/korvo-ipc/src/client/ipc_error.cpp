#include "korvo/ipc/ipc_error.hpp"

#include "../proto/utf8.hpp"

#include <cstring>

namespace korvo::ipc {

IpcError IpcError::message(std::string text) { return IpcError{{Link{std::move(text), 0}}}; }

IpcError IpcError::os(int error) {
  char buffer[256];
  // The GNU strerror_r gives its own text or fills the buffer.
  const char* description = strerror_r(error, buffer, sizeof buffer);
  return IpcError{{Link{std::string(description) + " (os error " + std::to_string(error) + ")", error}}};
}

std::string IpcError::text() const {
  std::string out;
  for (const auto& link : links) {
    if (!out.empty()) {
      out += ": ";
    }
    out += link.text;
  }
  return out;
}

bool IpcError::has_os_error(int error) const {
  for (const auto& link : links) {
    if (link.os_error != 0 && link.os_error == error) {
      return true;
    }
  }
  return false;
}

namespace {

// How many bytes of a broken sequence at `i` become one U+FFFD: the longest start of a
// well-formed sequence that is there (the Unicode standard's maximal subpart), at least
// the one byte.
std::size_t broken_run(std::string_view bytes, std::size_t i) {
  for (std::size_t k = 3; k >= 2; --k) {
    bool truncated = false;
    if (i + k <= bytes.size() && utf8::sequence_length(bytes.substr(0, i + k), i, &truncated) == 0 && truncated) {
      return k;
    }
  }
  return 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = utf8::sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += broken_run(bytes, i);
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace korvo::ipc
