// Minisign keys and signatures made at test time with libsodium, in the file forms the
// updater reads (each file's text base64-encoded, as the build setting and the manifest
// carry them).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::testing {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// What a signature file may get wrong, for the refusals.
struct SignFaults {
  std::optional<std::array<unsigned char, 8>> key_id;  // written in place of the key's
  bool altered_trusted_comment = false;                // after the global signature
  // Changes the signature before the global signature is made over it, so that only the
  // check of the content can refuse it.
  std::function<void(unsigned char* signature)> tamper;
};

struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  static TestKey make() {
    if (sodium_init() < 0) {
      std::abort();
    }
    TestKey key;
    randombytes_buf(key.id.data(), key.id.size());
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    return key;
  }

  std::string key_id_hex() const {
    std::string hex;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
      hex += digits[id[i] >> 4];
      hex += digits[id[i] & 15];
    }
    return hex;
  }

  // The base64 of the public key file's text.
  std::string public_key() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return to_base64("untrusted comment: minisign public key " + key_id_hex() + "\n" + to_base64(raw) + "\n");
  }

  // The base64 of a signature file's text over `data`.
  std::string sign(std::string_view data, bool prehashed = true, SignFaults faults = {}) const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    if (faults.tamper) {
      faults.tamper(sig);
    }
    const auto& written_id = faults.key_id ? *faults.key_id : id;
    std::string raw = prehashed ? "ED" : "Ed";
    raw.append(reinterpret_cast<const char*>(written_id.data()), written_id.size());
    raw.append(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string trusted = "timestamp:1765600000\tfile:update";
    std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
    global_message += trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk.data());
    if (faults.altered_trusted_comment) {
      trusted += " (edited)";
    }
    std::string text = "untrusted comment: signature from a test key\n" + to_base64(raw) +
                       "\ntrusted comment: " + trusted + "\n" +
                       to_base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    return to_base64(text);
  }
};

}  // namespace korvo::testing
