#include "updates/minisign.hpp"

#include "base/files.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace korvo::updates {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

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

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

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
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the update's signature is not a minisign signature file"));
  }
  auto raw = decode_base64(lines[1], "the update's signature line");
  if (!raw) {
    return std::unexpected(raw.error());
  }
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
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify_file(const PublicKey& key, std::string_view signature_base64,
                                             const std::filesystem::path& path) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("the signature library could not be initialised"));
  }
  auto sig = parse_signature(signature_base64);
  if (!sig) {
    return std::unexpected(sig.error());
  }
  if (sig->key_id != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key than the configured one"));
  }
  auto content = base::read_file(path);
  if (!content) {
    return std::unexpected("reading the downloaded update: " + content.error());
  }
  const auto* data = reinterpret_cast<const unsigned char*>(content->data());
  std::size_t length = content->size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (sig->prehashed) {
    crypto_generichash(digest.data(), digest.size(), data, length, nullptr, 0);
    data = digest.data();
    length = digest.size();
  }
  if (crypto_sign_verify_detached(sig->signature.data(), data, length, key.key.data()) != 0) {
    return std::unexpected(std::string("the update's signature does not match its content"));
  }
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the update's trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace korvo::updates
