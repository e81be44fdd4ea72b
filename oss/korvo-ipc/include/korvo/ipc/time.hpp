// Instants as RFC 3339 texts in UTC, the form of every time in daemon records.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvo::ipc {

// An instant in UTC: seconds since the Unix epoch and nanoseconds. During a leap second
// the nanoseconds are 1,000,000,000 or more, added to second 59 of that minute.
class Time {
public:
  constexpr Time() = default;
  static constexpr Time from_unix(std::int64_t seconds, std::uint32_t nanos = 0) {
    Time t;
    t.seconds_ = seconds;
    t.nanos_ = nanos;
    return t;
  }

  // Reads an RFC 3339 date-time with "Z" or a numeric offset ("T", "t" or a blank between
  // date and time; any number of fraction digits, nanoseconds kept) and converts it to
  // UTC. The error is the parser's message, such as "premature end of input".
  static std::expected<Time, std::string> parse_rfc3339(std::string_view text);

  // "2026-01-05T09:03:07Z", with 3, 6 or 9 fraction digits only when the instant has a
  // fraction of a second; a leap second shows as second 60.
  std::string to_rfc3339() const;
  void append_rfc3339(std::string& out) const;

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanos() const { return nanos_; }

  auto operator<=>(const Time&) const = default;

private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace korvo::ipc
