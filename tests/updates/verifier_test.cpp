// The signature check that runs while a download arrives. The plain form computes the
// Ed25519 check from its parts, so that a message need not be held whole: it must accept
// exactly what libsodium's own check of the whole message accepts.
#include "updates/minisign.hpp"

#include "updates/minisign_signer.hpp"

#include <gtest/gtest.h>

#include <random>

namespace korvo::testing {
namespace {

// The order of the Ed25519 group, little-endian.
constexpr unsigned char group_order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The content through the verifier in pieces of random sizes.
std::expected<void, std::string> verify_in_pieces(const TestKey& key, const std::string& signature,
                                                  std::string_view content, std::mt19937& random) {
  auto public_key = updates::parse_public_key(key.public_key());
  EXPECT_TRUE(public_key);
  // A signature that start already refuses counts as a rejection here too. Its error must then be
  // the same sentence checked below, and its verdict must still equal libsodium's.
  auto verifier = updates::Verifier::start(*public_key, signature);
  if (!verifier) {
    return std::unexpected(verifier.error());
  }
  while (!content.empty()) {
    // Each piece is 0 to 700 bytes, clipped to what is left, so empty updates occur. A 1000-byte
    // content may go as 700, 0 and 300, and the verdict must not depend on where the cuts fall.
    auto n = std::min<std::size_t>(content.size(), std::uniform_int_distribution<std::size_t>(0, 700)(random));
    verifier->update(content.substr(0, n));
    content.remove_prefix(n);
  }
  return verifier->finish();
}

TEST(Verifier, ThePlainFormAcceptsExactlyWhatLibsodiumAccepts) {
  std::mt19937 random(20251214);
  const TestKey key = TestKey::make();
  using Tamper = std::function<void(unsigned char*)>;
  // Each tamper edits the 64 signature bytes in place: the first 32 are R and the last 32 are S.
  // The S flip stays within the first 31 bytes of S.
  const std::pair<std::string, Tamper> tampers[] = {
      {"none", nullptr},
      {"a bit of R", [&](unsigned char* s) { s[random() % 32] ^= static_cast<unsigned char>(1u << (random() % 8)); }},
      {"a bit of S",
       [&](unsigned char* s) { s[32 + random() % 31] ^= static_cast<unsigned char>(1u << (random() % 8)); }},
      {"S plus the group order",
       [](unsigned char* s) {
         // Adds the group order to S as two little-endian 32-byte numbers with a byte-wise carry;
         // a carry out of the top byte is dropped.
         unsigned carry = 0;
         for (int i = 0; i < 32; ++i) {
           unsigned sum = s[32 + i] + group_order[i] + carry;
           s[32 + i] = static_cast<unsigned char>(sum);
           carry = sum >> 8;
         }
       }},
      {"R of small order",
       [](unsigned char* s) {
         std::fill(s, s + 32, 0);
         s[0] = 1;  // the neutral point
       }},
      {"S zero", [](unsigned char* s) { std::fill(s + 32, s + 64, 0); }},
  };
  // Content sizes run from 0 to 3000 bytes, so the empty message is covered as well.
  for (int round = 0; round < 40; ++round) {
    std::string content(std::uniform_int_distribution<std::size_t>(0, 3000)(random), '\0');
    for (auto& c : content) {
      c = static_cast<char>(random());
    }
    for (const auto& [what, tamper] : tampers) {
      // raw receives the signature bytes after any tampering, so libsodium judges exactly the
      // bytes that the signature text carries.
      unsigned char raw[crypto_sign_BYTES];
      auto signature = key.sign(content, false, {.tamper = [&](unsigned char* s) {
                                  if (tamper) {
                                    tamper(s);
                                  }
                                  std::copy(s, s + crypto_sign_BYTES, raw);
                                }});
      const bool libsodium = crypto_sign_verify_detached(raw, reinterpret_cast<const unsigned char*>(content.data()),
                                                         content.size(), key.pk.data()) == 0;
      auto ours = verify_in_pieces(key, signature, content, random);
      EXPECT_EQ(ours.has_value(), libsodium) << what << ", round " << round;
      if (!ours) {
        // Every rejection, whichever stage makes it, must report this one message.
        EXPECT_EQ(ours.error(), "the update's signature does not match its content") << what;
      }
      // Flipping the lowest bit of one content byte under an untampered signature must be refused;
      // empty content has no byte to flip.
      if (!content.empty() && !tamper) {
        std::string altered = content;
        altered[random() % altered.size()] ^= 1;
        EXPECT_FALSE(verify_in_pieces(key, signature, altered, random)) << "altered content, round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace korvo::testing
