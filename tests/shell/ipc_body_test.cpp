#include "shell/ipc_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvo::shell {
namespace {

// Feeds a body in reads of at most the given size (a stream may give less than the room),
// then the end of the stream; the bytes follow a pattern.
IpcBody stream_in(std::size_t total, std::size_t most_per_read) {
  IpcBody body;
  std::size_t sent = 0;
  for (auto room = body.room(); !room.empty() && sent < total; room = body.room()) {
    auto n = std::min({room.size(), most_per_read, total - sent});
    for (std::size_t i = 0; i < n; ++i) {
      room[i] = static_cast<std::uint8_t>((sent + i) * 7);
    }
    body.keep(n);
    sent += n;
  }
  if (!body.room().empty()) {
    body.keep(0);
  }
  return body;
}

bool holds_the_pattern(const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != static_cast<std::uint8_t>(i * 7)) {
      return false;
    }
  }
  return true;
}

TEST(IpcBody, KeepsWhatWasReadAcrossTheGrowthOfItsRoom) {
  for (std::size_t size : {std::size_t{0}, std::size_t{2}, IpcBody::first_read, IpcBody::first_read + 1,
                           3 * IpcBody::later_read + 5, IpcBody::doubling_limit + 5}) {
    for (std::size_t per_read : {std::size_t{1000}, std::size_t{1} << 30}) {
      if (size > 100'000 && per_read == 1000) {
        continue;
      }
      auto body = stream_in(size, per_read);
      EXPECT_FALSE(body.over_limit()) << size;
      auto data = std::move(body).take();
      EXPECT_EQ(data.size(), size);
      EXPECT_TRUE(holds_the_pattern(data)) << size << " in reads of " << per_read;
    }
  }
}

}  // namespace
}  // namespace korvo::shell
