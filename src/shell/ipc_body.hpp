// A command body as it streams in from the webview, read straight into the vector that
// becomes the command's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvo::shell {

// Reads stop one byte past the largest body the bridge takes (`max_command_body`), which
// is enough to refuse it. The room doubles while it is small, where the allocator reuses
// memory it already has; past that, the room for the largest body is taken at once, whose
// pages the system hands out only as the body fills them, so that a large body is never
// copied to grow and no single step holds the main loop long.
class IpcBody {
public:
  static constexpr std::size_t first_read = 16 * 1024;
  static constexpr std::size_t later_read = 1024 * 1024;
  static constexpr std::size_t doubling_limit = 32 * 1024 * 1024;

  IpcBody();

  // Where the next read goes; empty once the body is over the limit.
  std::span<std::uint8_t> room();
  // Keeps the first `n` bytes of the last room.
  void keep(std::size_t n);
  std::size_t size() const { return kept_; }
  bool over_limit() const;
  // The body as read.
  std::vector<std::uint8_t> take() &&;

private:
  std::vector<std::uint8_t> data_;
  std::size_t kept_ = 0;
};

}  // namespace korvo::shell
