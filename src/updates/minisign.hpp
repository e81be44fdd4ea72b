// Minisign signatures: the public key file and the signature file as the update server
// hands them over (each base64 of the file's text), checked with libsodium. Both the
// plain form ("Ed", the file's bytes signed) and the prehashed form ("ED", the BLAKE2b-512
// digest of the file signed) are accepted; the trusted comment is always checked.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvo::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key from the base64 of its file's text (the second line holds the key).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_text);

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a signature from the base64 of its file's text.
std::expected<Signature, std::string> parse_signature(std::string_view base64_text);

// Checks a signature over content that comes piece by piece, so that a download of any
// size is checked as it arrives, without being held in memory: the key ids must match,
// the signature must verify over the content's bytes (or their digest), and the global
// signature over the signature and the trusted comment.
class Verifier {
public:
  // Fails when the signature does not parse or was made with another key.
  static std::expected<Verifier, std::string> start(const PublicKey& key, std::string_view signature_base64);

  void update(std::string_view bytes);
  // Whether the signature holds over everything given to `update`.
  std::expected<void, std::string> finish();

private:
  Verifier(const PublicKey& key, Signature signature);

  PublicKey key_;
  Signature signature_;
  // The prehashed form hashes the content with BLAKE2b; the plain form feeds it to the
  // SHA-512 of the Ed25519 check itself. On the heap: the BLAKE2b state asks for more
  // alignment than a coroutine frame, where a verifier lives, promises.
  std::unique_ptr<crypto_generichash_state> blake2b_;
  std::unique_ptr<crypto_hash_sha512_state> sha512_;
};

}  // namespace korvo::updates
