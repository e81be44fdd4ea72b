/*
 * Parses minisign key and signature files and checks a signature over streamed content with
 * libsodium. Verifier::start parses the signature and matches its key id. Each update call then
 * feeds bytes into BLAKE2b for the prehashed form, or into the SHA-512 of the Ed25519 check.
 * finish checks the content signature first and the global signature over the trusted comment
 * second; both must hold.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>
#include <vector>

namespace korvo::updates {
namespace {

// The function-local static runs sodium_init only on the first call, and later calls reuse its
// result.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decoded base64 is never longer than its text, so a buffer of the text's length is enough.
// Spaces, tabs and line breaks are skipped. A null end pointer makes trailing undecodable
// characters fail the call.
std::expected<std::string, std::string> decode_base64(std::string_view text, std::string_view what) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string(what) + " is not valid base64");
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without their line endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final newline adds no empty line. "a\r\nb" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The order of the Ed25519 group, little-endian.
constexpr std::array<unsigned char, 32> group_order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether a little-endian scalar is below the group order, as a signature's S must be.
bool canonical_scalar(const unsigned char* s) {
  // Bytes are compared from the most significant one down, and the first difference decides. A
  // value equal to the order returns false, since S must be strictly below it.
  for (int i = 31; i >= 0; --i) {
    if (s[i] != group_order[static_cast<std::size_t>(i)]) {
      return s[i] < group_order[static_cast<std::size_t>(i)];
    }
  }
  return false;
}

// The Ed25519 check [S]B = R + [k]A, with k the SHA-512 of R, A and the message (reduced
// here), for a message too large to hand to crypto_sign_verify_detached in one piece.
// R must be a canonical point of the main subgroup and S below the group order, so that
// nothing passes here that libsodium's own check would refuse.
bool ed25519_equation_holds(const std::array<std::uint8_t, 64>& signature,
                            const std::array<unsigned char, crypto_hash_sha512_BYTES>& digest,
                            const std::array<std::uint8_t, 32>& public_key) {
  // The 64-byte signature is R, the first 32 bytes, followed by S, the last 32.
  const unsigned char* r = signature.data();
  const unsigned char* s = signature.data() + 32;
  if (!canonical_scalar(s) || crypto_core_ed25519_is_valid_point(r) != 1) {
    return false;
  }
  std::array<unsigned char, crypto_core_ed25519_SCALARBYTES> k{};
  // Reduces the 64-byte digest modulo the group order into the 32-byte scalar k.
  crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
  std::array<unsigned char, crypto_core_ed25519_BYTES> sb{}, ka{}, expected{};
  // Each fails on a degenerate value (a zero scalar, a key off the main subgroup).
  if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0 ||
      crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key.data()) != 0 ||
      crypto_core_ed25519_add(expected.data(), r, ka.data()) != 0) {
    return false;
  }
  // sodium_memcmp takes the same time whatever the bytes, unlike memcmp.
  return sodium_memcmp(sb.data(), expected.data(), sb.size()) == 0;
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

// The argument is base64 of the whole key file. Its second line is itself base64 of the raw key
// record.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_text) {
  auto text = decode_base64(base64_text, "the update public key");
  if (!text) {
    return std::unexpected(text.error());
  }
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("the update public key is not a minisign public key file"));
  }
  auto raw = decode_base64(lines[1], "the update public key's key line");
  if (!raw) {
    return std::unexpected(raw.error());
  }
  // The record is 2 algorithm bytes, an 8-byte key id and a 32-byte key, so 2 + 8 + 32 = 42.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_text) {
  auto text = decode_base64(base64_text, "the update's signature");
  if (!text) {
    return std::unexpected(text.error());
  }
  auto lines = lines_of(*text);
  // Line one is the untrusted comment and line two the signature record. Line three is the trusted
  // comment and line four the global signature.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the update's signature is not a minisign signature file"));
  }
  auto raw = decode_base64(lines[1], "the update's signature line");
  if (!raw) {
    return std::unexpected(raw.error());
  }
  // The record is 2 algorithm bytes, an 8-byte key id and a 64-byte signature, so 2 + 8 + 64 = 74.
  if (raw->size() != 74 || (raw->compare(0, 2, "Ed") != 0 && raw->compare(0, 2, "ED") != 0)) {
    return std::unexpected(std::string("the update's signature uses an unsupported algorithm"));
  }
  auto global = decode_base64(lines[3], "the update's global signature");
  if (!global) {
    return std::unexpected(global.error());
  }
  if (global->size() != 64) {
    return std::unexpected(std::string("the update's global signature has the wrong length"));
  }
  Signature sig;
  // The second algorithm byte tells the forms apart: 'D' in "ED" marks the prehashed form, 'd' in
  // "Ed" the plain form.
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Only the text after the prefix is kept, and finish appends it to the signature bytes for the
  // global check.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

// Exactly one hash state is allocated, matching the form, and update and finish use only that one.
Verifier::Verifier(const PublicKey& key, Signature signature) : key_(key), signature_(std::move(signature)) {
  if (signature_.prehashed) {
    blake2b_ = std::make_unique<crypto_generichash_state>();
    crypto_generichash_init(blake2b_.get(), nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    // Ed25519 hashes R, the public key and then the message: the message can stream.
    sha512_ = std::make_unique<crypto_hash_sha512_state>();
    crypto_hash_sha512_init(sha512_.get());
    // The Ed25519 hash input starts with R, the signature's first 32 bytes.
    crypto_hash_sha512_update(sha512_.get(), signature_.signature.data(), 32);
    crypto_hash_sha512_update(sha512_.get(), key_.key.data(), key_.key.size());
  }
}

// The library is initialised before parsing, since the hash calls in the constructor need it.
std::expected<Verifier, std::string> Verifier::start(const PublicKey& key, std::string_view signature_base64) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("the signature library could not be initialised"));
  }
  auto sig = parse_signature(signature_base64);
  if (!sig) {
    return std::unexpected(sig.error());
  }
  // A key id mismatch fails here, before any content is read.
  if (sig->key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key than the configured one"));
  }
  return Verifier(key, *std::move(sig));
}

void Verifier::update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (signature_.prehashed) {
    crypto_generichash_update(blake2b_.get(), data, bytes.size());
  } else {
    crypto_hash_sha512_update(sha512_.get(), data, bytes.size());
  }
}

// Call this once after the last update, since it finalises the hash state.
std::expected<void, std::string> Verifier::finish() {
  bool holds = false;
  if (signature_.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The prehashed form signs the 64-byte BLAKE2b digest, so the digest is short enough to verify
    // in one call.
    crypto_generichash_final(blake2b_.get(), digest.data(), digest.size());
    holds =
        crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data()) == 0;
  } else {
    std::array<unsigned char, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512_final(sha512_.get(), digest.data());
    // The plain form's SHA-512 already covers R, the key and all content, so only the group
    // equation is left.
    holds = ed25519_equation_holds(signature_.signature, digest, key_.key);
  }
  if (!holds) {
    return std::unexpected(std::string("the update's signature does not match its content"));
  }
  // The global signature covers the 64 signature bytes followed directly by the trusted comment
  // text, with no separator.
  std::string global(reinterpret_cast<const char*>(signature_.signature.data()), signature_.signature.size());
  global += signature_.trusted_comment;
  if (crypto_sign_verify_detached(signature_.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key_.key.data()) != 0) {
    return std::unexpected(std::string("the update's trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace korvo::updates
