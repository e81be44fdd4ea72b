// The update signing tool of the tests:
//   update-sign keygen <settings-template> <settings-out> <secret-out>
//     makes a key pair, writes the secret half (hex) to <secret-out> with mode 0600, and
//     writes <settings-template> to <settings-out> with @KORVO_TEST_UPDATER_PUBKEY@
//     replaced by the public key (base64 of its file's text);
//   update-sign sign <secret> <file> [--legacy]
//     prints the base64 of a minisign signature file's text over <file> (prehashed unless
//     --legacy is given).
#include "updates/minisign_signer.hpp"

#include "base/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iostream>

namespace {

std::string read(const char* path) {
  auto content = korvo::base::read_file(path);
  if (!content) {
    std::cerr << "cannot read " << path << ": " << content.error() << "\n";
    std::exit(1);
  }
  return *content;
}

void write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.resize(n * 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using korvo::testing::TestKey;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "keygen" && argc == 5) {
    TestKey key = TestKey::make();
    std::string settings = read(argv[2]);
    const std::string marker = "@KORVO_TEST_UPDATER_PUBKEY@";
    if (auto at = settings.find(marker); at != std::string::npos) {
      settings.replace(at, marker.size(), key.public_key());
    }
    write(argv[4], hex(key.id.data(), key.id.size()) + hex(key.pk.data(), key.pk.size()) +
                       hex(key.sk.data(), key.sk.size()) + "\n");
    chmod(argv[4], 0600);
    write(argv[3], settings);
    return 0;
  }
  if (verb == "sign" && (argc == 4 || argc == 5)) {
    if (sodium_init() < 0) {
      return 1;
    }
    std::string text = read(argv[2]);
    TestKey key;
    std::size_t at = 0;
    for (auto* part : {key.id.data(), key.pk.data(), key.sk.data()}) {
      std::size_t n = part == key.id.data() ? key.id.size() : part == key.pk.data() ? key.pk.size() : key.sk.size();
      std::size_t got = 0;
      if (sodium_hex2bin(part, n, text.data() + at, n * 2, nullptr, &got, nullptr) != 0 || got != n) {
        std::cerr << "the secret key file is damaged\n";
        return 1;
      }
      at += n * 2;
    }
    const bool legacy = argc == 5 && std::string(argv[4]) == "--legacy";
    std::cout << key.sign(read(argv[3]), !legacy) << "\n";
    return 0;
  }
  std::cerr << "usage: update-sign keygen <template> <out> <secret> | sign <secret> <file> [--legacy]\n";
  return 2;
}
