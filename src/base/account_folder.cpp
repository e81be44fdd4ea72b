/*
 * Builds an account's folder name: up to 48 of its letters, digits, '_' and '-', then '-' and 16
 * hex digits of a hash of the whole id.
 */
#include "base/folders.hpp"
#include "base/text.hpp"

#include <cstdint>

namespace korvo::base {

std::expected<std::string, std::string> account_folder_name(std::string_view account_id) {
  if (trim_unicode_space(account_id).empty()) {
    return std::unexpected("a signed-in account is required");
  }
  std::string name;
  for (char c : account_id) {
    if (name.size() == 48) {
      break;
    }
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) {
      name += c;
    }
  }
  // This is FNV-1a over every byte, so dropped and cut-off bytes still shape the suffix.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : account_id) {
    hash = (hash ^ c) * 0x100000001b3ULL;
  }
  static constexpr char hex[] = "0123456789abcdef";
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += hex[(hash >> shift) & 15];
  }
  return name;
}

}  // namespace korvo::base
