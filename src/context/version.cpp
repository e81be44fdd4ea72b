/*
 * Parses, prints and orders semantic version strings of the form major.minor.patch with optional
 * pre-release and build parts. Version::parse splits off build metadata at the first '+', then the
 * pre-release at the first '-', then reads three numbers, and it returns the first error it finds
 * as text. to_string writes the parts back. operator<=> ranks by the numbers and then by the
 * pre-release, and never looks at build metadata.
 */
#include "context/context.hpp"

#include <charconv>
#include <tuple>

namespace korvo::context {

const std::string_view package_version = KORVO_VERSION;

namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) {
    return std::unexpected("empty string, expected a semver version");
  }
  // A lone "0" is allowed, but "01" is rejected before conversion.
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  }
  // from_chars stops at the first non-digit, so "3a" would otherwise parse as 3. Requiring end to
  // reach the end of part rejects it.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::unexpected("unexpected character in " + std::string(what) + " version number");
  }
  return v;
}

// Dot-separated identifiers of letters, digits and hyphens; none empty.
bool valid_identifiers(std::string_view s) {
  // Empty identifiers fail, so "rc..1", "rc." and an empty part after '-' or '+' are all rejected.
  if (s.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto ident = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) {
      return false;
    }
    for (char c : ident) {
      if (!is_ident_char(c)) {
        return false;
      }
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

bool numeric(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return !s.empty();
}

// Pre-release precedence: numeric identifiers compare as numbers and sort before
// alphanumeric ones; a longer list wins when all before are equal.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  while (true) {
    auto da = a.find('.');
    auto db = b.find('.');
    auto ia = a.substr(0, da);
    auto ib = b.substr(0, db);
    bool na = numeric(ia), nb = numeric(ib);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      // Digit strings compare by length first and then byte by byte, so "2" < "10" and "07" > "10"
      // by length alone.
      c = ia.size() != ib.size() ? ia.size() <=> ib.size() : ia.compare(ib) <=> 0;
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = ia.compare(ib) <=> 0;
    }
    if (c != 0) {
      return c;
    }
    // When one list runs out and all identifiers so far are equal, the shorter list ranks lower:
    // "alpha" < "alpha.1".
    if (da == std::string_view::npos || db == std::string_view::npos) {
      return (da == std::string_view::npos) == (db == std::string_view::npos)
                 ? std::strong_ordering::equal
                 : (da == std::string_view::npos ? std::strong_ordering::less : std::strong_ordering::greater);
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  if (text.empty()) {
    return std::unexpected("empty string, expected a semver version");
  }
  Version v;
  // Build metadata is split off first, so a '-' inside it, as in "1.0.0+build-7", is not taken for
  // a pre-release marker. "1.2.3-rc-1+b.5" gives build "b.5", pre "rc-1" and core "1.2.3".
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build)) {
      return std::unexpected("invalid build metadata in version `" + std::string(text) + "`");
    }
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!valid_identifiers(v.pre)) {
      return std::unexpected("invalid pre-release in version `" + std::string(text) + "`");
    }
    text = text.substr(0, dash);
  }
  std::string_view parts[3];
  static constexpr std::string_view names[3] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    // A missing dot reports the part that is absent: "1.2" names the patch number, and "1" names
    // the minor.
    if (i < 2 && dot == std::string_view::npos) {
      return std::unexpected("unexpected end of input while parsing " + std::string(names[i + 1]) + " version number");
    }
    parts[i] = i < 2 ? text.substr(0, dot) : text;
    if (i < 2) {
      text.remove_prefix(dot + 1);
    }
  }
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) {
      return std::unexpected(n.error());
    }
    *fields[i] = *n;
  }
  return v;
}

std::string Version::to_string() const {
  // Empty parts are left out, so a parsed version prints back in the form it was read.
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) {
    s += "-" + pre;
  }
  if (!build.empty()) {
    s += "+" + build;
  }
  return s;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
  // The numbers decide first, so 1.10.0 ranks above 1.9.5 whatever their pre-releases are.
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) {
    return c;
  }
  if (pre.empty() || o.pre.empty()) {
    // A version without a pre-release part ranks above one with it.
    return pre.empty() == o.pre.empty() ? std::strong_ordering::equal
                                        : (pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less);
  }
  // Build metadata is never compared, so "1.0.0+a" and "1.0.0+b" order as equal.
  return compare_pre(pre, o.pre);
}

}  // namespace korvo::context
