// A URL parser that follows the WHATWG URL standard, so that every URL the program
// compares or joins is read exactly as the webview reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::url {

// Why a text is not a URL. `name` is the standard's failure name, such as
// "missing-scheme-non-relative-URL" or "port-out-of-range".
struct ParseError {
  std::string_view name;

  // Display form, one plain English sentence ("relative URL without a base").
  std::string message() const;
  // Debug form used in start-up failures: the name in double quotes.
  std::string debug() const;
  bool operator==(const ParseError&) const = default;
};

// The standard's origin: a tuple (scheme, host, port) or opaque. An opaque origin
// equals nothing, itself included.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;                   // serialised host
  std::optional<std::uint16_t> port;  // explicit port; the scheme's default is never kept

  // "null" for an opaque origin; else scheme "://" host, and ":" port when there is one.
  std::string serialize() const;
  friend bool operator==(const Origin& a, const Origin& b);
};

// Decodes every "%" followed by two hexadecimal digits; anything else, a "%" among it,
// stays as it is. The bytes come out as they are, valid UTF-8 or not.
std::string percent_decode(std::string_view text);

// Default port of a special scheme (http/ws 80, https/wss 443, ftp 21), else none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

class Url {
public:
  // Parses `input` against an optional base URL.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // Parses `reference` with this URL as its base.
  std::expected<Url, ParseError> join(std::string_view reference) const { return parse(reference, this); }

  // The serialisation, as the standard's href getter gives it.
  const std::string& href() const { return href_; }

  // Components under the standard's getter names.
  std::string_view protocol() const;  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;  // hostname and ":" port when there is a port
  std::string_view hostname() const;
  std::string_view port() const;  // "" when none
  std::string_view pathname() const;
  std::string_view search() const;  // "" for none or an empty query; else "?" and the query
  std::string_view hash() const;    // "" for none or an empty fragment; else "#" and the fragment

  // Plain accessors.
  std::string_view scheme() const;  // without the colon
  bool has_host() const;
  bool has_opaque_path() const;
  bool is_special() const;
  std::optional<std::string_view> query() const;     // without "?"; present even when empty
  std::optional<std::string_view> fragment() const;  // without "#"; present even when empty
  std::optional<std::uint16_t> port_number() const;
  // The explicit port, else the scheme's default port, else none.
  std::optional<std::uint16_t> effective_port() const;

  Origin origin() const;

  // The standard's search and hash setters with a present or absent value; `value` is
  // taken without its leading "?" or "#" and percent-encoded as the standard says.
  void set_query(std::optional<std::string_view> value);
  void set_fragment(std::optional<std::string_view> value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
  friend class Parser;

  void strip_trailing_spaces_from_opaque_path();

  // The serialisation and the end offsets of its components, as in the standard's
  // reference implementations; every getter is a slice of `href_`.
  std::string href_;
  std::size_t scheme_end_ = 0;  // index of ':'
  std::size_t username_end_ = 0;
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::size_t port_end_ = 0;    // end of ":port", or host_end_ when none
  std::size_t path_start_ = 0;  // after the "/." that keeps a path from reading as a host
  std::size_t path_end_ = 0;
  std::size_t query_end_ = 0;  // end of "?query", or path_end_ when none
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

}  // namespace korvo::url
