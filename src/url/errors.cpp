/*
 * Maps the failure names the URL parser reports to readable sentences for ParseError, and gives a
 * quoted form of the name for debugging output. The table pairs each name the parser can fail with
 * to its sentence; message() walks it in order and returns the first match.
 */
#include <array>
#include <utility>

#include "url/url.hpp"

namespace korvo::url {
namespace {

// The sentence for each failure the parser reports, by the standard's name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> messages = {{
    {"missing-scheme-non-relative-URL", "relative URL without a base"},
    {"host-missing", "empty host"},
    {"port-out-of-range", "port number is larger than 65535"},
    {"port-invalid", "invalid port number"},
    {"domain-to-ASCII", "invalid international domain name"},
    {"domain-invalid-code-point", "invalid domain character"},
    {"host-invalid-code-point", "invalid host character"},
    {"IPv4-too-many-parts", "invalid IPv4 address: too many parts"},
    {"IPv4-non-numeric-part", "invalid IPv4 address: a part is not a number"},
    {"IPv4-out-of-range-part", "invalid IPv4 address: a part is out of range"},
    {"IPv6-unclosed", "invalid IPv6 address: missing closing bracket"},
    {"IPv6-invalid-compression", "invalid IPv6 address: it begins with a single colon"},
    {"IPv6-too-many-pieces", "invalid IPv6 address: too many pieces"},
    {"IPv6-multiple-compression", "invalid IPv6 address: more than one \"::\""},
    {"IPv6-invalid-code-point", "invalid IPv6 address: invalid character"},
    {"IPv6-too-few-pieces", "invalid IPv6 address: too few pieces"},
    {"IPv4-in-IPv6-too-many-pieces", "invalid IPv6 address: too many pieces before the embedded IPv4 address"},
    {"IPv4-in-IPv6-invalid-code-point", "invalid IPv6 address: invalid character in the embedded IPv4 address"},
    {"IPv4-in-IPv6-out-of-range-part", "invalid IPv6 address: a part of the embedded IPv4 address is out of range"},
    {"IPv4-in-IPv6-too-few-parts", "invalid IPv6 address: the embedded IPv4 address has too few parts"},
    {"", "invalid URL"},
}};

}  // namespace

// A linear scan over the table; a name with no row gets the generic "invalid URL", so a failure
// the table does not list still produces a sentence rather than an empty string.
std::string ParseError::message() const {
  for (const auto& [key, text] : messages) {
    if (key == name) {
      return std::string(text);
    }
  }
  return "invalid URL";
}

// The name is wrapped in double quotes with no escaping, so "port-invalid" is printed with its
// quotes around it.
std::string ParseError::debug() const {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

}  // namespace korvo::url
