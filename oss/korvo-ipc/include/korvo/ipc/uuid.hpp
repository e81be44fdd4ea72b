// UUIDs as the daemon and the page exchange them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvo::ipc {

class Uuid {
public:
  constexpr Uuid() = default;  // the nil UUID, all 128 bits zero
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Reads 32 hexadecimal digits, or the hyphenated 8-4-4-4-12 form, bare, in braces or
  // behind "urn:uuid:"; digits of either case. The error is the account of the first
  // fault (a bad character and its place, the group count, a group's length, the length).
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // 36 characters: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, joined by "-".
  std::string to_string() const;
  void append_to(std::string& out) const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const { return *this == Uuid(); }

  auto operator<=>(const Uuid&) const = default;

private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace korvo::ipc
