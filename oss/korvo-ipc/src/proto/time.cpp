/*
 * Converts between Time and RFC 3339 text in UTC. Parsing first tries a fixed-position fast path
 * for the exact layout with a trailing Z. If that fails, a Cursor-based parser runs; it also
 * accepts lowercase or space separators and numeric offsets, and reports why text is rejected.
 * Both parsers turn fields into seconds and nanoseconds through days_from_civil and instant, and
 * formatting goes back through civil_from_days. A leap second is carried as second 59 plus an
 * extra second of nanoseconds, and formatting turns it back into second 60.
 */
#include "korvo/ipc/time.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace korvo::ipc {
namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's
// algorithms), valid far beyond the four-digit years that the parser reads.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February last, so leap days fall at the year's end. For
  // 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years so that yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil: day 0 gives 1970-01-01, and day -1 traces to doe 135079, yoe
// 369, doy 305, giving 1969-12-31.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// m must be 1..12. Both parsers check the month first, and their || conditions short-circuit
// before this call.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

constexpr const char* too_short = "premature end of input";
constexpr const char* invalid = "input contains invalid characters";
constexpr const char* out_of_range = "input is out of range";
constexpr const char* too_long = "trailing input";

// Forward-only reader over the text for the full parser. peek is called only after at_end has been
// tested.
class Cursor {
public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void bump() { ++i_; }

  // Exactly `n` digits.
  std::expected<unsigned, const char*> digits(int n) {
    // Running out of text gives too_short and any other non-digit gives invalid, so the month in
    // "2026-1-05" fails on the '-' after "1".
    unsigned v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) {
        return std::unexpected(too_short);
      }
      char c = s_[i_];
      if (c < '0' || c > '9') {
        return std::unexpected(invalid);
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return v;
  }

  // Consumes one character if it is any of one_of.
  std::expected<void, const char*> expect(std::string_view one_of) {
    if (at_end()) {
      return std::unexpected(too_short);
    }
    if (one_of.find(s_[i_]) == std::string_view::npos) {
      return std::unexpected(invalid);
    }
    ++i_;
    return {};
  }

private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Left-pads with zeros to width and never truncates: 7 at width 2 gives "07", while 12345 at width
// 4 stays "12345".
template <class Int>
void append_padded(std::string& out, Int v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (auto n = r.ptr - buf; n < width; ++n) {
    out += '0';
  }
  out.append(buf, r.ptr);
}

// The instant of a valid date and time in UTC; a leap second is second 59 with a
// second's worth of extra nanoseconds.
Time instant(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
             std::int64_t nanos, std::int64_t offset) {
  // offset is in seconds east of UTC and is subtracted, so 10:00 at +05:30 becomes 04:30 UTC. A
  // leap second 23:59:60.5 becomes 23:59:59 with 1.5e9 nanoseconds.
  bool leap = second == 60;
  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                         std::int64_t{minute} * 60 + (leap ? 59 : second) - offset;
  return Time::from_unix(seconds, static_cast<std::uint32_t>(nanos + (leap ? nanos_per_second : 0)));
}

// The form the daemon writes, "2026-01-05T09:03:07.250Z", read in one pass; none for any
// other text, which the full parser then reads or explains.
std::optional<Time> parse_utc(std::string_view t) {
  // Checks the length, the separators at fixed places and the closing Z first. Any mismatch
  // returns none without an error, leaving the explanation to the full parser.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t.back() != 'Z') {
    return std::nullopt;
  }
  bool digits = true;
  // Non-digits are not rejected here: the subtraction wraps to a large value, and the digits flag
  // records the problem for the single check after all fields are read.
  auto two = [&](std::size_t i) {
    unsigned a = static_cast<unsigned char>(t[i]) - '0';
    unsigned b = static_cast<unsigned char>(t[i + 1]) - '0';
    digits = digits && a < 10 && b < 10;
    return a * 10 + b;
  };
  unsigned year = two(0) * 100 + two(2);
  unsigned month = two(5);
  unsigned day = two(8);
  unsigned hour = two(11);
  unsigned minute = two(14);
  unsigned second = two(17);
  std::int64_t nanos = 0;
  if (t.size() > 20) {
    // A size of 21 would be a point with no digits before the Z.
    if (t[19] != '.' || t.size() == 21) {
      return std::nullopt;
    }
    int n = 0;
    // Digits beyond the ninth are checked but dropped, and fewer than nine are scaled up: ".25"
    // gives 25, then 250,000,000 nanoseconds.
    for (std::size_t i = 20; i + 1 < t.size(); ++i, ++n) {
      unsigned d = static_cast<unsigned char>(t[i]) - '0';
      if (d >= 10) {
        return std::nullopt;
      }
      if (n < 9) {
        nanos = nanos * 10 + d;
      }
    }
    for (; n < 9; ++n) {
      nanos *= 10;
    }
  }
  // Second 60 is allowed on any date and at any time.
  if (!digits || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  return instant(year, month, day, hour, minute, second, nanos, 0);
}

}  // namespace

// The full parser runs only when the fast path gives none, and its first error becomes the
// returned string.
std::expected<Time, std::string> Time::parse_rfc3339(std::string_view text) {
  if (auto t = parse_utc(text)) {
    return *t;
  }
  Cursor c(text);
  auto fields = [&]() -> std::expected<Time, const char*> {
    auto year = c.digits(4);
    if (!year) {
      return std::unexpected(year.error());
    }
    if (auto r = c.expect("-"); !r) {
      return std::unexpected(r.error());
    }
    auto month = c.digits(2);
    if (!month) {
      return std::unexpected(month.error());
    }
    if (auto r = c.expect("-"); !r) {
      return std::unexpected(r.error());
    }
    auto day = c.digits(2);
    if (!day) {
      return std::unexpected(day.error());
    }
    // Date and time may be separated by T, t or a space.
    if (auto r = c.expect("Tt "); !r) {
      return std::unexpected(r.error());
    }
    auto hour = c.digits(2);
    if (!hour) {
      return std::unexpected(hour.error());
    }
    if (auto r = c.expect(":"); !r) {
      return std::unexpected(r.error());
    }
    auto minute = c.digits(2);
    if (!minute) {
      return std::unexpected(minute.error());
    }
    if (auto r = c.expect(":"); !r) {
      return std::unexpected(r.error());
    }
    auto second = c.digits(2);
    if (!second) {
      return std::unexpected(second.error());
    }
    std::int64_t nanos = 0;
    if (!c.at_end() && c.peek() == '.') {
      c.bump();
      int n = 0;
      while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
        if (n < 9) {
          nanos = nanos * 10 + (c.peek() - '0');
        }
        ++n;
        c.bump();
      }
      if (n == 0) {
        // A point needs at least one digit after it: this is too_short at the end of the text,
        // invalid otherwise.
        return std::unexpected(c.at_end() ? too_short : invalid);
      }
      for (; n < 9; ++n) {
        nanos *= 10;
      }
    }
    if (c.at_end()) {
      return std::unexpected(too_short);
    }
    std::int64_t offset = 0;
    // A zone is required: Z or z, or a sign followed by HH:MM with hours up to 23 and minutes up
    // to 59.
    char sign = c.peek();
    c.bump();
    if (sign == '+' || sign == '-') {
      auto oh = c.digits(2);
      if (!oh) {
        return std::unexpected(oh.error());
      }
      if (auto r = c.expect(":"); !r) {
        return std::unexpected(r.error());
      }
      auto om = c.digits(2);
      if (!om) {
        return std::unexpected(om.error());
      }
      if (*oh > 23 || *om > 59) {
        return std::unexpected(out_of_range);
      }
      offset = static_cast<std::int64_t>(*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
    } else if (sign != 'Z' && sign != 'z') {
      return std::unexpected(invalid);
    }
    // Trailing text is rejected before ranges are checked, so "2026-13-01T00:00:00Zx" reports
    // trailing input rather than out of range.
    if (!c.at_end()) {
      return std::unexpected(too_long);
    }
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60) {
      return std::unexpected(out_of_range);
    }
    return instant(*year, *month, *day, *hour, *minute, *second, nanos, offset);
  }();
  if (!fields) {
    return std::unexpected(std::string(fields.error()));
  }
  return *fields;
}

void Time::append_rfc3339(std::string& out) const {
  // Splits seconds_ into days and seconds of the day with a floor, so -1 formats as
  // 1969-12-31T23:59:59Z.
  std::int64_t days = seconds_ / 86400;
  std::int64_t rem = seconds_ % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil date = civil_from_days(days);
  std::int64_t second = rem % 60;
  std::int64_t nanos = nanos_;
  // Nanoseconds of a whole second or more mark a leap second, which shows as second 60.
  if (nanos >= nanos_per_second) {
    second += 1;
    nanos -= nanos_per_second;
  }
  // Years outside 0..9999 get an explicit sign and at least four digits: -12 gives "-0012" and
  // 10000 gives "+10000".
  if (date.year >= 0 && date.year <= 9999) {
    append_padded(out, date.year, 4);
  } else {
    out += date.year < 0 ? '-' : '+';
    append_padded(out, std::llabs(date.year), 4);
  }
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, rem / 3600, 2);
  out += ':';
  append_padded(out, rem / 60 % 60, 2);
  out += ':';
  append_padded(out, second, 2);
  // The fraction uses the shortest exact width of 3, 6 or 9 digits: 250,000,000 ns gives ".250",
  // 250,000 gives ".000250" and 5 gives ".000000005".
  if (nanos != 0) {
    out += '.';
    if (nanos % 1'000'000 == 0) {
      append_padded(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_padded(out, nanos / 1'000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }
  out += 'Z';
}

std::string Time::to_rfc3339() const {
  std::string s;
  append_rfc3339(s);
  return s;
}

}  // namespace korvo::ipc
