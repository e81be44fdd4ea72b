// The getters, the origin and the query and fragment setters of a parsed URL.
#include "url/internal.hpp"

namespace korvo::url {
namespace {

// A setter's value as the parser reads it: no tabs or newlines, invalid UTF-8 replaced.
std::string setter_input(std::string_view value) {
  // Drops every tab, CR and LF anywhere in the value, not only at its ends, so "a\tb" becomes
  // "ab".
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') {
      text += c;
    }
  }
  // replace_invalid_utf8 reports true when it wrote a repaired copy into `valid`; otherwise the
  // filtered text is returned as it is.
  std::string valid;
  if (detail::replace_invalid_utf8(text, valid)) {
    return valid;
  }
  return text;
}

}  // namespace

// Only these five schemes have a default port; every other scheme gets none, so effective_port
// stays empty for them unless a port was written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

std::string_view Url::protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

// Without a host there is no "//" authority, so scheme_end_ + 3 would not point at a username; the
// empty view is returned instead.
std::string_view Url::username() const {
  if (!has_host_) {
    return {};
  }
  std::size_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (host_start_ > username_end_ && href_[username_end_] == ':') {
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
  }
  return {};
}

std::string_view Url::host() const { return std::string_view(href_).substr(host_start_, port_end_ - host_start_); }

std::string_view Url::hostname() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::string_view Url::port() const {
  if (port_end_ == host_end_) {
    return {};
  }
  return std::string_view(href_).substr(host_end_ + 1, port_end_ - host_end_ - 1);
}

std::string_view Url::pathname() const { return std::string_view(href_).substr(path_start_, path_end_ - path_start_); }

std::string_view Url::search() const {
  // A lone "?" spans one byte, so search reports empty both for no query and for an empty one;
  // query() tells those two apart.
  if (query_end_ - path_end_ <= 1) {
    return {};
  }
  return std::string_view(href_).substr(path_end_, query_end_ - path_end_);
}

std::string_view Url::hash() const {
  // As with search, a bare "#" and a missing fragment both give the empty view.
  if (href_.size() - query_end_ <= 1) {
    return {};
  }
  return std::string_view(href_).substr(query_end_);
}

bool Url::has_host() const { return has_host_; }
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return special_; }

std::optional<std::string_view> Url::query() const {
  if (!has_query_) {
    return std::nullopt;
  }
  return std::string_view(href_).substr(path_end_ + 1, query_end_ - path_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) {
    return std::nullopt;
  }
  return std::string_view(href_).substr(query_end_ + 1);
}

std::optional<std::uint16_t> Url::port_number() const { return port_; }

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_) {
    return port_;
  }
  return default_port(scheme());
}

Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    // The origin of the URL the blob was made under, when that is a web URL.
    auto inner = parse(pathname());
    // Only an inner http or https URL lends its origin; a blob whose pathname does not parse, or
    // parses to another scheme, gets the default Origin.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return Origin{};
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    // These schemes form tuple origins from the scheme, the hostname without its port, and only
    // the explicit port_.
    return Origin{false, std::string(s), std::string(hostname()), port_};
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) {
    return "null";
  }
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // Opaque origins compare unequal to everything, even to an identical opaque origin.
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void Url::set_query(std::optional<std::string_view> value) {
  // The fragment from query_end_ onward is saved before truncating at path_end_ and appended again
  // after the new query, so the '#' part survives; query_end_ then marks where it now starts.
  std::string tail = href_.substr(query_end_);
  href_.resize(path_end_);
  has_query_ = value.has_value();
  if (value) {
    href_ += '?';
    std::string text = setter_input(*value);
    // Special schemes encode with the special_query set, all others with the query set.
    detail::append_encoded(href_, text, special_ ? detail::EncodeSet::special_query : detail::EncodeSet::query);
  }
  query_end_ = href_.size();
  href_ += tail;
  strip_trailing_spaces_from_opaque_path();
}

void Url::set_fragment(std::optional<std::string_view> value) {
  // Everything from query_end_ is the old fragment, so truncating there removes it whole and no
  // later offset needs updating.
  href_.resize(query_end_);
  has_fragment_ = value.has_value();
  if (value) {
    href_ += '#';
    std::string text = setter_input(*value);
    detail::append_encoded(href_, text, detail::EncodeSet::fragment);
  }
  strip_trailing_spaces_from_opaque_path();
}

// An opaque path keeps trailing spaces only while a query or fragment follows them.
void Url::strip_trailing_spaces_from_opaque_path() {
  if (!opaque_path_ || has_query_ || has_fragment_) {
    return;
  }
  // Example: "data:a  #x" with its fragment removed becomes "data:a".
  std::size_t end = path_end_;
  while (end > path_start_ && href_[end - 1] == ' ') {
    --end;
  }
  href_.erase(end, path_end_ - end);
  // With neither query nor fragment left, both offsets collapse onto the new end of the path.
  path_end_ = query_end_ = end;
}

}  // namespace korvo::url
