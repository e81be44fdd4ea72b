#include "korvo/ipc/client.hpp"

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

// The length of the maximal start of a well-formed sequence at `i` when the sequence is
// broken: each such run becomes one U+FFFD, as the Unicode standard recommends.
std::size_t broken_run(std::string_view bytes, std::size_t i) {
  auto b = static_cast<unsigned char>(bytes[i]);
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  std::size_t len = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    lo = b == 0xE0 ? 0xA0 : 0x80;
    hi = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    lo = b == 0xF0 ? 0x90 : 0x80;
    hi = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 1;
  }
  std::size_t k = 1;
  while (k < len && i + k < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i + k]);
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) {
      break;
    }
    ++k;
  }
  return k;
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
