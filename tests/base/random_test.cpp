// The system's random source and what its failures give.
#include "support/failing_getrandom.hpp"

#include "base/random.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace korvo::testing {
namespace {

TEST(RandomBytes, ASourceThatFailsOrGivesNothingIsAnError) {
  std::array<std::uint8_t, 32> bytes{};
  ASSERT_TRUE(base::random_bytes(bytes));

  // The filter stays with the process, so each case runs in a child of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int error;  // 0: getrandom answers 0 bytes without an error
    const char* text;
  };
  for (auto c : {Case{EPERM, "the system's random source failed: Operation not permitted (os error 1)"},
                 Case{0, "the system's random source failed: it gave no bytes"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(
        {
          if (!fail_getrandom(c.error)) {
            std::_Exit(2);
          }
          auto filled = base::random_bytes(bytes);
          std::_Exit(!filled && filled.error() == c.text ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace korvo::testing
