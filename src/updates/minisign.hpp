// Minisign signatures: the public key file and the signature file as the update server
// hands them over (each base64 of the file's text), checked with libsodium. Both the
// plain form ("Ed", the file's bytes signed) and the prehashed form ("ED", the BLAKE2b-512
// digest of the file signed) are accepted; the trusted comment is always checked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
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

// Checks the file at `path` against `signature_base64` with `key`: the key ids must match,
// the signature must verify over the file's bytes (or their digest), and the global
// signature over the signature and the trusted comment.
std::expected<void, std::string> verify_file(const PublicKey& key, std::string_view signature_base64,
                                             const std::filesystem::path& path);

}  // namespace korvo::updates
