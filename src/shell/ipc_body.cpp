/*
 * Buffers one streamed command body and caps it one byte past `max_command_body`. Callers
 * alternate `room()` and `keep()` until `room()` returns empty or the stream ends, then check
 * `over_limit()` and call `take()`. `first_` holds the body until it fills; from then on `data_`
 * holds it, and a non-zero capacity marks the switch.
 */
#include "shell/ipc_body.hpp"

#include "shell/app_base.hpp"

#include <algorithm>

namespace korvo::shell {
namespace {

// Keeping `max_command_body + 1` bytes is enough for `over_limit()` to be true, so reading stops
// there.
constexpr std::size_t most = max_command_body + 1;

}  // namespace

std::span<std::uint8_t> IpcBody::room() {
  if (kept_ >= most) {
    return {};
  }
  if (in_first()) {
    if (kept_ < first_.size()) {
      room_ = first_.size() - kept_;
      return {first_.data() + kept_, room_};
    }
    // The first room is full: the body goes on in a vector, which starts at twice its size.
    data_.reserve(2 * first_.size());
    data_.assign(first_.begin(), first_.end());
  }
  // A full vector grows by doubling below `doubling_limit`, for example 32 KiB, then 64 KiB. Past
  // that, one step reserves the whole cap.
  if (kept_ == data_.capacity()) {
    data_.reserve(data_.capacity() < IpcBody::doubling_limit ? 2 * data_.capacity() : most);
  }
  // The read is bounded three ways: by the free capacity, by one `later_read` chunk, and by what
  // is left before `most`.
  auto want = std::min({data_.capacity() - kept_, later_read, most - kept_});
  data_.resize(kept_ + want);
  return {data_.data() + kept_, want};
}

void IpcBody::keep(std::size_t n) {
  if (in_first()) {
    // Capping by `room_` and then zeroing it means a second `keep` without a fresh room adds
    // nothing.
    kept_ += std::min(n, room_);
    room_ = 0;
    return;
  }
  // The size is trimmed back to the bytes actually read, so `kept_` always equals the vector's
  // size.
  data_.resize(kept_ + std::min(n, data_.size() - kept_));
  kept_ = data_.size();
}

bool IpcBody::over_limit() const { return kept_ > max_command_body; }

std::vector<std::uint8_t> IpcBody::take() && {
  if (in_first()) {
    return {first_.begin(), first_.begin() + static_cast<std::ptrdiff_t>(kept_)};
  }
  data_.resize(kept_);
  return std::move(data_);
}

}  // namespace korvo::shell
