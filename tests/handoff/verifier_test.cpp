// The handoff's verifier, challenge and redeem body.
#include "handoff/handoff.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace korvo::handoff {
namespace {

// 32 bytes (256 bits) need 43 unpadded characters. For 0xff bytes, 42 characters carry 252 bits as
// '_', and the final four 1-bits padded with two zeros give 111100 = 60, which is '8'.
TEST(Base64Url, KnownBlocks) {
  std::array<std::uint8_t, 32> zeros{}, counting{}, ones{};
  std::iota(counting.begin(), counting.end(), 0);
  ones.fill(0xff);
  EXPECT_EQ(base64url_encode(zeros), std::string(43, 'A'));
  EXPECT_EQ(base64url_encode(counting), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(base64url_encode(ones), "__________________________________________8");
  // Pins the challenge of the all-zero verifier to a fixed value, so any change in how challenges
  // are derived shows up here.
  EXPECT_EQ(challenge_of(zeros), "Zmh6rfhivXdsj8GLjp-OIAiXFIVu4jOzkCpZHQ1fKSU");
}

// The verifier is two UUIDs back to back. In each 16-byte half, byte 6 carries version 4 in its
// high nibble and byte 8 carries the variant bits 10.
TEST(Verifier, TwoFreshVersionFourUuids) {
  auto a = make_verifier().value();
  auto b = make_verifier().value();
  EXPECT_NE(a, b);
  for (const auto& v : {a, b}) {
    for (std::size_t half : {0u, 16u}) {
      EXPECT_EQ(v[half + 6] & 0xf0, 0x40);
      EXPECT_EQ(v[half + 8] & 0xc0, 0x80);
    }
  }
  EXPECT_NE(challenge_of(a), challenge_of(b));
}

TEST(RedeemBody, CompactInOrderWithEscapes) {
  // Keys come out as code, expected_user_id and verifier, with no spaces. The quote and newline in
  // the code are escaped, and an empty user id stays an empty string.
  EXPECT_EQ(redeem_body("c\"1\n", "", "v"), R"({"code":"c\"1\n","expected_user_id":"","verifier":"v"})");
}

}  // namespace
}  // namespace korvo::handoff
