// A command body as it streams in from the webview, read straight into the vector that
// becomes the command's body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvo::shell {

// Reads stop one byte past the largest body the bridge takes (`max_command_body`), which
// is enough to refuse it. The first read goes into a room of the reader's own, which is
// never cleared beforehand: nearly every command body fits into it, and is then copied
// once into a vector of its exact size. A body that fills it moves on to a vector whose
// room doubles while it is small, where the allocator reuses memory it already has; past
// that, the room for the largest body is taken at once, whose pages the system hands out
// only as the body fills them, so that a large body is never copied to grow and no single
// step holds the main loop long.
class IpcBody {
public:
  static constexpr std::size_t first_read = std::size_t{16} * 1024;
  static constexpr std::size_t later_read = std::size_t{1024} * 1024;
  static constexpr std::size_t doubling_limit = std::size_t{32} * 1024 * 1024;

  // A reader is moved only on its way to a thread that reads the rest of a large body:
  // the first room travels as a copy.
  IpcBody() = default;

  // Where the next read goes; empty once the body is over the limit.
  std::span<std::uint8_t> room();
  // Keeps the first `n` bytes of the last room.
  void keep(std::size_t n);
  std::size_t size() const { return kept_; }
  bool over_limit() const;
  // The body as read.
  std::vector<std::uint8_t> take() &&;

private:
  // Whether the body still lies in `first_`: until it has filled it.
  bool in_first() const { return data_.capacity() == 0; }

  std::array<std::uint8_t, first_read> first_;  // left uninitialised on purpose
  std::vector<std::uint8_t> data_;
  std::size_t kept_ = 0;
  std::size_t room_ = 0;  // the size of the last room in `first_`
};

}  // namespace korvo::shell
