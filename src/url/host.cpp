// The standard's host parser: IPv6 in brackets, opaque hosts of non-special schemes,
// domains through IDNA, and IPv4 in all the forms a browser accepts (0x7f.1 included).
#include <array>
#include <optional>

#include "url/internal.hpp"

namespace korvo::url::detail {
namespace {

using Failure = std::unexpected<std::string_view>;

// Bytes no host may hold; opaque hosts are checked against this list only, so '%' and the other C0
// controls pass there and are percent-encoded instead.
constexpr bool is_forbidden_host_byte(char c) {
  switch (c) {
  case '\0':
  case '\t':
  case '\n':
  case '\r':
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|': return true;
  default: return false;
  }
}

// Domains also reject every C0 control, '%' and DEL; since this check runs after percent-decoding,
// a "%25" in the input ends as a forbidden '%'.
constexpr bool is_forbidden_domain_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// Parses the text between the brackets into eight 16-bit pieces. `compress` records the piece
// index where "::" stood, and the pieces after it are moved to the end afterwards. `at` returns -1
// past the end, so every look-ahead stays in bounds.
std::expected<std::array<std::uint16_t, 8>, std::string_view> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&in, n](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  // A leading colon is allowed only as part of "::"; it counts as one zero piece, so "::1" sets
  // compress to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      return Failure("IPv6-invalid-compression");
    }
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) {
      return Failure("IPv6-too-many-pieces");
    }
    if (at(p) == ':') {
      if (compress) {
        return Failure("IPv6-multiple-compression");
      }
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth is left unread and fails the code-point check
    // below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) {
        return Failure("IPv4-in-IPv6-invalid-code-point");
      }
      // A '.' means the digits just read begin an embedded IPv4 address, so the pointer rewinds
      // over them to read them again as decimal; the address needs two free pieces, hence piece at
      // most 6.
      p -= length;
      if (piece > 6) {
        return Failure("IPv4-in-IPv6-too-many-pieces");
      }
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return Failure("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(in[p])) {
          return Failure("IPv4-in-IPv6-invalid-code-point");
        }
        while (at(p) != -1 && is_ascii_digit(in[p])) {
          unsigned number = static_cast<unsigned>(in[p] - '0');
          // A leading zero followed by more digits fails, so "01" is rejected while "0" is
          // accepted.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return Failure("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) {
            return Failure("IPv4-in-IPv6-out-of-range-part");
          }
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece;
        }
      }
      if (numbers_seen != 4) {
        return Failure("IPv4-in-IPv6-too-few-parts");
      }
      break;
    }
    // A trailing single colon, as in "1:", fails here, as does any character other than ':' after
    // a piece.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) {
        return Failure("IPv6-invalid-code-point");
      }
    } else if (at(p) != -1) {
      return Failure("IPv6-invalid-code-point");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces written after "::" are moved to the end of the array, last first. For "::1",
    // compress is 1 and piece is 2, so one swap moves address[1] into address[7] and leaves zeros
    // before it.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be present.
    return Failure("IPv6-too-few-pieces");
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  // best_len starts at 1, so a single zero piece is never compressed, and a run replaces the best
  // only when strictly longer, which keeps the first of equal runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) {
      ++j;
    }
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) {
      continue;
    }
    ignore0 = false;
    // At the start of the run, "::" is written when the run begins the address, otherwise a single
    // ':' that completes the separator after the previous piece; the run's zeros are then skipped.
    // So [1,0,0,2,0,0,0,0] prints "[1:0:0:2::]".
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    // Leading zero digits are dropped but the last digit is always written, so 0x00a0 prints "a0"
    // and 0 prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += hex[digit];
        started = true;
      }
    }
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

// The standard's IPv4 number parser. Values beyond 32 bits are clamped, which keeps
// every comparison the parser makes with them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // "0x" or "0X" selects hexadecimal, and a leading '0' with more after it selects octal; a lone
  // "0" stays decimal. A bare "0x" is empty after the prefix and yields 0.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) {
    return 0;
  }
  constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > clamp) {
      value = clamp;
    }
  }
  return value;
}

bool ends_in_a_number(std::string_view in) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number; a bare "." does not.
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) {
      return false;
    }
  }
  std::size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) {
      digits = digits && is_ascii_digit(c);
    }
    if (digits) {
      return true;
    }
  }
  // A last label that is not all digits may still be a hex or octal number, as "0x7f" in "a.0x7f";
  // an empty label fails parse_ipv4_number and so is not a number.
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string_view> parse_ipv4(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
  }
  // count is one more than the number of dots, so "1..2" gives three parts, and its empty middle
  // part fails as non-numeric.
  std::size_t count = 1;
  for (char c : in) {
    count += c == '.' ? 1 : 0;
  }
  if (count > 4) {
    return Failure("IPv4-too-many-parts");
  }
  std::array<std::uint64_t, 4> numbers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // For the last part dot is npos, and substr clamps the length to the rest of the text.
    std::size_t dot = in.find('.', start);
    auto number = parse_ipv4_number(in.substr(start, dot - start));
    if (!number) {
      return Failure("IPv4-non-numeric-part");
    }
    numbers[i] = *number;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return Failure("IPv4-out-of-range-part");
    }
  }
  // The last part fills the bytes the earlier parts leave, so with count parts it must be below
  // 256^(5-count). For "127.1" the limit is 2^24, 1 passes, and the result is 127.0.0.1.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) {
    return Failure("IPv4-out-of-range-part");
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  // The 32-bit value is printed as four decimal bytes, most significant first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) {
      out += '.';
    }
  }
  return out;
}

// Lower-casing is the whole of IDNA for an ASCII name with no "xn--" label.
bool is_plain_ascii_domain(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      return false;
    }
    // A label that starts with "xn--", with the letters in either case, sends the name to
    // domain_to_ascii_idna instead of plain lower-casing.
    if (i == label_start && domain.size() - i >= 4 && ascii_lower(domain[i]) == 'x' &&
        ascii_lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return false;
    }
    if (domain[i] == '.') {
      label_start = i + 1;
    }
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string_view> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or text that opens with '[' but does not close with ']' fails; the brackets are
    // stripped before parsing and added back by serialize_ipv6.
    if (input.back() != ']' || input.size() < 2) {
      return Failure("IPv6-unclosed");
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return Failure(address.error());
    }
    return serialize_ipv6(*address);
  }
  if (opaque) {
    // Opaque hosts of non-special schemes are neither decoded nor lower-cased; once forbidden
    // bytes are rejected, the rest is encoded with the c0_control set.
    for (char c : input) {
      if (is_forbidden_host_byte(c)) {
        return Failure("host-invalid-code-point");
      }
    }
    std::string out;
    append_encoded(out, input, EncodeSet::c0_control);
    return out;
  }
  // Decoding comes before the domain checks, so an encoded forbidden byte is still caught below;
  // invalid UTF-8 that decoding produces is replaced.
  std::string decoded = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  std::string valid;
  if (replace_invalid_utf8(decoded, valid)) {
    decoded.swap(valid);
  }
  std::string ascii;
  if (is_plain_ascii_domain(decoded)) {
    ascii = std::move(decoded);
    for (char& c : ascii) {
      c = ascii_lower(c);
    }
  } else {
    auto mapped = domain_to_ascii_idna(decoded);
    if (!mapped) {
      return Failure(mapped.error());
    }
    ascii = std::move(*mapped);
  }
  // An input that maps to nothing, an empty host among them, fails as domain-to-ASCII.
  if (ascii.empty()) {
    return Failure("domain-to-ASCII");
  }
  for (char c : ascii) {
    if (is_forbidden_domain_byte(c)) {
      return Failure("domain-invalid-code-point");
    }
  }
  if (ends_in_a_number(ascii)) {
    return parse_ipv4(ascii);
  }
  return ascii;
}

}  // namespace korvo::url::detail

namespace korvo::url {

// Only a '%' followed by two hex digits is decoded; "%zz" and a '%' near the end are copied
// unchanged. The result may be invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && detail::is_ascii_hex(text[i + 1]) &&
        detail::is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace korvo::url
