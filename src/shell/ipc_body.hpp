// A command body as it streams in from the webview, read straight into the vector that
// becomes the command's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvo::shell {

// Reads stop one byte past the largest body the bridge takes (`max_command_body`), which
// is enough to refuse it. The first read gets a small buffer; a body that fills it gets
// room for the largest body at once, whose pages the system only hands out as the body
// fills them, so that the body is never copied to grow and a slow stream never holds the
// main loop.
class IpcBody {
public:
  static constexpr std::size_t first_read = 16 * 1024;
  static constexpr std::size_t later_read = 1024 * 1024;

  IpcBody();

  // Where the next read goes; empty once the body is over the limit.
  std::span<std::uint8_t> room();
  // Keeps the first `n` bytes of the last room.
  void keep(std::size_t n);
  bool over_limit() const;
  // The body as read.
  std::vector<std::uint8_t> take() &&;

private:
  std::vector<std::uint8_t> data_;
  std::size_t kept_ = 0;
};

}  // namespace korvo::shell
