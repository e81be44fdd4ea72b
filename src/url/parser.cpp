// The standard's basic URL parser: one pass of its state machine over the input, into
// a record of components that is then serialised once into the URL's text.
#include <algorithm>

#include "url/internal.hpp"

namespace korvo::url {

using detail::append_encoded;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

using Failure = std::unexpected<ParseError>;

// The value at gives past the last byte, so the end of input is a code point of its own, distinct
// from every byte value 0 to 255.
constexpr int eof = -1;

// The states that run switches over, one per state of the standard's basic URL parser; the parser
// has no state override, so every parse starts at scheme_start.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Compared case-sensitively; the scheme state lowers each letter before it reaches here, so
// "HTTP:" is matched as "http".
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts both "C:" and "c|"; only the form with ":" counts as normalised.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// True only when the drive letter is the whole text or is followed by a delimiter: "C:/x" and "C:"
// pass, "C:x" and "C" do not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowered, so `b` must be given in lower case: "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) {
      return false;
    }
  }
  return true;
}

// A segment of "." or its percent-encoded form, which the path state drops or turns into a
// trailing slash.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// Any mix of "." and "%2e" in either case, such as "%2E.", counts as "..".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Builds a lookup table at compile time so that find_any tests a byte with one index.
constexpr detail::ByteTable byte_set(std::string_view chars) {
  detail::ByteTable t{};
  for (char c : chars) {
    t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}

// Where runs of ordinary bytes end in the path, host and opaque path states.
constexpr detail::ByteTable path_ends = byte_set("/?#");
// Special schemes also end a segment at a backslash, which they read as "/".
constexpr detail::ByteTable special_path_ends = byte_set("/?#\\");
// The brackets stop a run so the host state can track whether it is inside an IPv6 literal.
constexpr detail::ByteTable host_stops = byte_set(":/?#[]");
constexpr detail::ByteTable special_host_stops = byte_set(":/?#\\[]");
constexpr detail::ByteTable query_or_fragment_starts = byte_set("?#");

// Returns text.size() when no byte of `set` follows; a start already past the end, as host gives
// with p_ + 1, is clamped to text.size().
std::size_t find_any(std::string_view text, std::size_t from, const detail::ByteTable& set) {
  while (from < text.size() && !set[static_cast<unsigned char>(text[from])]) {
    ++from;
  }
  return std::min(from, text.size());
}

// The cast keeps bytes from 0x80 up out of the set, so UTF-8 lead bytes are never trimmed.
constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The input as the state machine reads it: scalar values (invalid UTF-8 replaced),
// leading and trailing C0 controls and spaces cut, tabs and newlines removed. Only an
// input that needs a change is copied.
std::string_view clean_input(std::string_view raw, std::string& storage) {
  // When replace_invalid_utf8 reports a change, the copy moves into storage and `raw` is
  // re-pointed at it, so the trims below slice the copy.
  std::string utf8;
  if (detail::replace_invalid_utf8(raw, utf8)) {
    storage = std::move(utf8);
    raw = storage;
  }
  // Trimming comes before the tab and newline scan, so tabs and newlines at either end go with the
  // other C0 controls.
  while (!raw.empty() && is_c0_or_space(raw.front())) {
    raw.remove_prefix(1);
  }
  while (!raw.empty() && is_c0_or_space(raw.back())) {
    raw.remove_suffix(1);
  }
  bool has_tab_or_newline = false;
  for (char c : raw) {
    has_tab_or_newline |= is_tab_or_newline(c);
  }
  if (!has_tab_or_newline) {
    return raw;
  }
  // The copy reads `raw` before storage is overwritten below; `raw` may point into storage, so
  // assigning first would cut the text out from under the loop.
  std::string stripped;
  stripped.reserve(raw.size());
  for (char c : raw) {
    if (!is_tab_or_newline(c)) {
      stripped += c;
    }
  }
  storage = std::move(stripped);
  return storage;
}

}  // namespace

// The components of a URL while it is being parsed. `path` holds a list path in its
// serialised form ("/a/b", "" for an empty list), so that a segment is "/" and its text
// and shortening cuts at the last "/".
struct Record {
  // Lower case, without the colon.
  std::string scheme;
  bool is_special = false;
  std::string username;
  std::string password;
  bool has_host = false;
  std::string host;
  // Empty when no port was given or when the given port is the scheme's default.
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // Cached by set_scheme, which must be used for every change of scheme so the two never disagree.
  bool special() const { return is_special; }

  void set_scheme(std::string_view s) {
    scheme = s;
    is_special = is_special_scheme(scheme);
  }

  // For "/C:/x" gives "C:", for "/a" gives "a", and for an empty path gives an empty view.
  std::string_view first_segment() const {
    if (path.empty()) {
      return {};
    }
    std::string_view rest = std::string_view(path).substr(1);
    return rest.substr(0, rest.find('/'));
  }

  // True for "/a" and "/", false for "/a/b" and "".
  bool single_segment() const { return !path.empty() && path.rfind('/') == 0; }

  // A file path made only of a drive letter stays, so ".." cannot climb above "/C:"; otherwise the
  // last segment goes: "/a/b" becomes "/a", "/a" becomes "".
  void shorten_path() {
    if (scheme == "file" && single_segment() && is_normalized_windows_drive_letter(first_segment())) {
      return;
    }
    if (!path.empty()) {
      path.resize(path.rfind('/'));
    }
  }

  void drop_query() {
    has_query = false;
    query.clear();
  }

  // An empty segment still adds "/", which is how a trailing slash such as "/a/" is held.
  void append_segment(std::string_view segment) {
    path += '/';
    path += segment;
  }
};

class Parser {
public:
  // The parser keeps a view of `input`, so the text must outlive run.
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::expected<Url, ParseError> run();

  static Url serialize(const Record& r);
  // Each flag copies one group from `base`: user, password, host and port; the path; the query.
  static void copy_from_base(Record& r, const Url& base, bool credentials_and_host, bool path, bool query);

private:
  // Reads the byte at `i` as 0 to 255, or eof from the end on, including the wrapped "-1".
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : eof; }
  // The unread input from the pointer on; empty when the pointer is at or past the end, the
  // wrapped "-1" included.
  std::string_view from_pointer() const { return p_ < in_.size() ? in_.substr(p_) : std::string_view(); }
  // Looks at the code point after the pointer, not the one under it.
  bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
  // The code points that end an authority, a host or a port.
  bool ends_authority(int c) const {
    // The backslash ends an authority only for special schemes.
    return c == eof || c == '/' || c == '?' || c == '#' || (r_.special() && c == '\\');
  }

  // A "?" starts the query and a "#" the fragment; true when `c` was one of them.
  bool enter_query_or_fragment(int c, State& state) {
    if (c == '?') {
      r_.has_query = true;
      // A query already copied from the base is replaced by the text that follows the "?".
      r_.query.clear();
      state = State::query;
      return true;
    }
    if (c == '#') {
      r_.has_fragment = true;
      state = State::fragment;
      return true;
    }
    return false;
  }

  // The end of the path segment that begins at `from`.
  std::size_t find_path_delimiter(std::size_t from) const {
    // Special schemes also stop at a backslash.
    return find_any(in_, from, r_.special() ? special_path_ends : path_ends);
  }
  // Moves the pointer back by `n`; the loop's step then lands on the wanted code point.
  // The pointer may go to "-1", which the unsigned index carries as its wrap-around.
  void back(std::size_t n) { p_ -= n; }

  std::string_view in_;
  const Url* base_;
  // The standard's pointer; the loop's step moves it on by one after each state, and bulk states
  // move it to the last byte they consumed.
  std::size_t p_ = 0;
  Record r_;
};

// Reads through the base's getters, so the host arrives serialised and the path in the same "/a/b"
// form that Record keeps.
void Parser::copy_from_base(Record& r, const Url& base, bool credentials_and_host, bool path, bool query) {
  if (credentials_and_host) {
    r.username = base.username();
    r.password = base.password();
    r.has_host = base.has_host();
    r.host = base.hostname();
    r.port = base.port_number();
  }
  if (path) {
    r.path = base.pathname();
  }
  if (query) {
    // The private flag tells an absent query from an empty one, which query().value_or("") alone
    // cannot.
    r.has_query = base.has_query_;
    r.query = base.query().value_or("");
  }
}

std::expected<Url, ParseError> Parser::run() {
  State state = State::scheme_start;
  std::string buffer;
  // These three flags are the standard's own, and a single run sets each of them only to true,
  // except for inside_brackets.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Where the authority state's buffer begins in the input.
  std::size_t buffer_start = 0;

  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    switch (state) {
    case State::scheme_start:
      if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
        buffer += ascii_lower(static_cast<char>(c));
        state = State::scheme;
      } else {
        state = State::no_scheme;
        // At the first code point the pointer wraps to "-1", and the loop's step brings it back to
        // 0.
        back(1);
      }
      break;

    case State::scheme:
      if (c != eof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' ||
                       c == '-' || c == '.')) {
        buffer += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        r_.set_scheme(buffer);
        buffer.clear();
        // Checked in this order: "file:" has its own states, a special scheme equal to the base's
        // may be relative ("http:x" against an http base), another special scheme needs an
        // authority, a non-special one followed by "/" may have one, and anything else is an
        // opaque path such as "mailto:x".
        if (r_.scheme == "file") {
          state = State::file;
        } else if (r_.special() && base_ != nullptr && base_->scheme() == r_.scheme) {
          state = State::special_relative_or_authority;
        } else if (r_.special()) {
          state = State::special_authority_slashes;
        } else if (remaining_starts_with('/')) {
          state = State::path_or_authority;
          // Skips the "/" just seen, so path_or_authority reads the code point after it.
          ++p_;
        } else {
          r_.opaque_path = true;
          state = State::opaque_path;
        }
      } else {
        // No ":" closed the scheme, as in "a/b" or "abc", so the letters read so far belong to a
        // relative reference: the buffer goes and reading starts again from the first code point.
        buffer.clear();
        state = State::no_scheme;
        p_ = static_cast<std::size_t>(-1);
      }
      break;

    case State::no_scheme:
      // A relative reference needs a base, and a base with an opaque path accepts only a fragment:
      // with base "mailto:x", "#y" gives "mailto:x#y" and "y" fails.
      if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
        return Failure(ParseError{"missing-scheme-non-relative-URL"});
      }
      if (base_->has_opaque_path() && c == '#') {
        r_.set_scheme(base_->scheme());
        r_.opaque_path = true;
        copy_from_base(r_, *base_, false, true, true);
        r_.has_fragment = true;
        state = State::fragment;
      } else if (base_->scheme() != "file") {
        state = State::relative;
        back(1);
      } else {
        state = State::file;
        back(1);
      }
      break;

    case State::special_relative_or_authority:
      // "//" after the scheme starts an authority; anything else is resolved against the base as a
      // relative reference.
      if (c == '/' && remaining_starts_with('/')) {
        state = State::special_authority_ignore_slashes;
        ++p_;
      } else {
        state = State::relative;
        back(1);
      }
      break;

    case State::path_or_authority:
      if (c == '/') {
        state = State::authority;
        buffer_start = p_ + 1;
      } else {
        state = State::path;
        back(1);
      }
      break;

    // The scheme is always the base's, since this state is reached only from no_scheme or from a
    // scheme equal to the base's.
    case State::relative:
      r_.set_scheme(base_->scheme());
      if (c == '/' || (r_.special() && c == '\\')) {
        state = State::relative_slash;
      } else {
        copy_from_base(r_, *base_, true, true, true);
        if (!enter_query_or_fragment(c, state) && c != eof) {
          r_.drop_query();
          r_.shorten_path();
          state = State::path;
          back(1);
        }
      }
      break;

    case State::relative_slash:
      // For a special scheme "//" or "\\" starts an authority; for others only "//" does.
      if (r_.special() && (c == '/' || c == '\\')) {
        state = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state = State::authority;
        buffer_start = p_ + 1;
      } else {
        // A single leading slash keeps the base's credentials and host but starts the path afresh.
        copy_from_base(r_, *base_, true, false, false);
        state = State::path;
        back(1);
      }
      break;

    case State::special_authority_slashes:
      // Reached with or without the two slashes, so "http:h" and "http:/h" still get an authority.
      state = State::special_authority_ignore_slashes;
      if (c == '/' && remaining_starts_with('/')) {
        ++p_;
      } else {
        back(1);
      }
      break;

    case State::special_authority_ignore_slashes:
      // Skips any number of "/" and "\"; the first other code point is re-read by the authority
      // state.
      if (c != '/' && c != '\\') {
        state = State::authority;
        buffer_start = p_;
        back(1);
      }
      break;

    case State::authority:
      if (c == '@') {
        // Each "@" closes a run of credentials; buffer_start moves after it so that only the text
        // after the last "@" becomes the host.
        std::string_view credentials = in_.substr(buffer_start, p_ - buffer_start);
        if (at_sign_seen) {
          // An earlier "@" belongs to the credentials.
          (password_token_seen ? r_.password : r_.username) += "%40";
        }
        at_sign_seen = true;
        for (char ch : credentials) {
          // Only the first ":" splits user from password; later ones are kept and encoded, because
          // the userinfo set holds ":".
          if (ch == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          append_encoded(password_token_seen ? r_.password : r_.username, std::string_view(&ch, 1),
                         EncodeSet::userinfo);
        }
        buffer_start = p_ + 1;
      } else if (ends_authority(c)) {
        if (at_sign_seen && p_ == buffer_start) {
          return Failure(ParseError{"host-missing"});
        }
        // Moves back to where the host begins, so the host state re-reads the text that this state
        // only scanned.
        p_ = buffer_start;
        back(1);
        state = State::host;
      }
      break;

    case State::host: {
      // A ":" inside "[...]" is part of an IPv6 address, not the start of a port.
      const bool port_follows = c == ':' && !inside_brackets;
      if (port_follows || ends_authority(c)) {
        // The delimiter is read again by path_start; a ":" is not, so the port state starts at the
        // first digit.
        if (!port_follows) {
          back(1);
        }
        if (buffer.empty() && (port_follows || r_.special())) {
          return Failure(ParseError{"host-missing"});
        }
        auto host = detail::parse_host(buffer, !r_.special());
        if (!host) {
          return Failure(ParseError{host.error()});
        }
        r_.has_host = true;
        r_.host = std::move(*host);
        buffer.clear();
        state = port_follows ? State::port : State::path_start;
      } else if (c == '[' || c == ']') {
        inside_brackets = c == '[';
        buffer += static_cast<char>(c);
      } else {
        // Copies the run up to the next stop at once; setting p_ to end - 1 makes the loop's step
        // land on that stop.
        std::size_t end = find_any(in_, p_ + 1, r_.special() ? special_host_stops : host_stops);
        buffer.append(in_.substr(p_, end - p_));
        p_ = end - 1;
      }
      break;
    }

    case State::port:
      if (c != eof && is_ascii_digit(static_cast<char>(c))) {
        buffer += static_cast<char>(c);
      } else if (ends_authority(c)) {
        if (!buffer.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer) {
            // The range is checked after every digit, so the value never grows past 65535 before
            // the check: "65536" fails on its last digit, and "0080" reads as 80.
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) {
              return Failure(ParseError{"port-out-of-range"});
            }
          }
          auto value = static_cast<std::uint16_t>(port);
          if (default_port(r_.scheme) == value) {
            r_.port.reset();
          } else {
            r_.port = value;
          }
          buffer.clear();
        }
        state = State::path_start;
        back(1);
      } else {
        return Failure(ParseError{"port-invalid"});
      }
      break;

    case State::file:
      r_.set_scheme("file");
      // The default is an empty host; a base file URL may replace it below.
      r_.has_host = true;
      r_.host.clear();
      if (c == '/' || c == '\\') {
        state = State::file_slash;
      } else if (base_ != nullptr && base_->scheme() == "file") {
        r_.has_host = base_->has_host();
        r_.host = base_->hostname();
        copy_from_base(r_, *base_, false, true, true);
        if (!enter_query_or_fragment(c, state) && c != eof) {
          r_.drop_query();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            r_.shorten_path();
          } else {
            r_.path.clear();
          }
          state = State::path;
          back(1);
        }
      } else {
        state = State::path;
        back(1);
      }
      break;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state = State::file_host;
      } else {
        if (base_ != nullptr && base_->scheme() == "file") {
          r_.has_host = base_->has_host();
          r_.host = base_->hostname();
          std::string_view base_path = base_->pathname();
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path() && !base_path.empty()) {
            std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
            if (is_normalized_windows_drive_letter(first)) {
              r_.append_segment(first);
            }
          }
        }
        state = State::path;
        back(1);
      }
      break;

    case State::file_host:
      if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        back(1);
        if (is_windows_drive_letter(buffer)) {
          // The buffer stays: it is the path's first segment.
          state = State::path;
        } else if (buffer.empty()) {
          r_.has_host = true;
          r_.host.clear();
          state = State::path_start;
        } else {
          auto host = detail::parse_host(buffer, false);
          if (!host) {
            return Failure(ParseError{host.error()});
          }
          r_.has_host = true;
          // "localhost" as a file host serialises as the empty host.
          r_.host = *host == "localhost" ? std::string() : std::move(*host);
          buffer.clear();
          state = State::path_start;
        }
      } else {
        buffer += static_cast<char>(c);
      }
      break;

    case State::path_start:
      if (r_.special()) {
        state = State::path;
        if (c != '/' && c != '\\') {
          back(1);
        }
      } else if (!enter_query_or_fragment(c, state) && c != eof) {
        state = State::path;
        if (c != '/') {
          back(1);
        }
      }
      break;

    case State::path:
      if (c == eof || c == '/' || (r_.special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (r_.special() && c == '\\');
        // ".." drops the last segment; at the end of the path it also leaves a trailing slash, so
        // "/a/b/.." gives "/a/".
        if (is_double_dot(buffer)) {
          r_.shorten_path();
          if (!slash) {
            r_.append_segment("");
          }
        } else if (is_single_dot(buffer) && !slash) {
          r_.append_segment("");
        } else if (!is_single_dot(buffer)) {
          // Only a drive letter that begins a file path is normalised: "C|" becomes "C:".
          if (r_.scheme == "file" && r_.path.empty() && is_windows_drive_letter(buffer)) {
            buffer[1] = ':';
          }
          r_.append_segment(buffer);
        }
        buffer.clear();
        // Does nothing at eof or at a slash; the state stays path for the next segment.
        enter_query_or_fragment(c, state);
      } else {
        // Encodes the whole segment at once; p_ = end - 1 lets the loop's step land on the
        // delimiter.
        std::size_t end = find_path_delimiter(p_);
        append_encoded(buffer, in_.substr(p_, end - p_), EncodeSet::path);
        p_ = end - 1;
      }
      break;

    case State::opaque_path:
      if (!enter_query_or_fragment(c, state) && c != eof) {
        std::size_t end = find_any(in_, p_, query_or_fragment_starts);
        // An opaque path encodes only controls and bytes above 0x7E, so spaces stay as they are.
        append_encoded(r_.path, in_.substr(p_, end - p_), EncodeSet::c0_control);
        p_ = end - 1;
      }
      break;

    case State::query:
      if (c == '#') {
        r_.has_fragment = true;
        state = State::fragment;
      } else if (c != eof) {
        // find returns npos when there is no "#", which min clamps to the input's end.
        std::size_t end = std::min(in_.find('#', p_), in_.size());
        // A special scheme's query also encodes "'".
        append_encoded(r_.query, in_.substr(p_, end - p_), r_.special() ? EncodeSet::special_query : EncodeSet::query);
        p_ = end - 1;
      }
      break;

    case State::fragment:
      if (c != eof) {
        // The rest of the input is the fragment, whatever it holds.
        append_encoded(r_.fragment, in_.substr(p_), EncodeSet::fragment);
        p_ = in_.size() - 1;
      }
      break;
    }
    // Ends after the step that read eof; a state that stepped back makes this false, so the next
    // state reads eof too.
    if (p_ == in_.size()) {
      break;
    }
  }
  return serialize(r_);
}

Url Parser::serialize(const Record& r) {
  Url u;
  std::string& h = u.href_;
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() + r.query.size() +
            r.fragment.size() + 16);
  h = r.scheme;
  // Every getter is a slice between these offsets, so each must be recorded just as its part is
  // appended.
  u.scheme_end_ = h.size();
  h += ':';
  if (r.has_host) {
    h += "//";
    h += r.username;
    u.username_end_ = h.size();
    // An empty password writes no ":" and an empty username and password write no "@", so the
    // getters give empty slices either way.
    if (!r.password.empty()) {
      h += ':';
      h += r.password;
    }
    if (!r.username.empty() || !r.password.empty()) {
      h += '@';
    }
    u.host_start_ = h.size();
    h += r.host;
    u.host_end_ = h.size();
    if (r.port) {
      h += ':';
      h += std::to_string(*r.port);
    }
    u.port_end_ = h.size();
  } else {
    u.username_end_ = u.host_start_ = u.host_end_ = u.port_end_ = h.size();
    // Without a host a path starting with "//" would read back as an authority, so "/." goes in
    // front; path_start_ is set after it, and the pathname stays "//p" within "x:/.//p".
    if (!r.opaque_path && r.path.size() > 1 && r.path[1] == '/') {
      h += "/.";
    }
  }
  u.path_start_ = h.size();
  h += r.path;
  u.path_end_ = h.size();
  if (r.has_query) {
    h += '?';
    h += r.query;
  }
  u.query_end_ = h.size();
  if (r.has_fragment) {
    h += '#';
    h += r.fragment;
  }
  // The flags are copied because offsets alone cannot tell an absent query, fragment or host from
  // an empty one.
  u.port_ = r.port;
  u.has_host_ = r.has_host;
  u.has_query_ = r.has_query;
  u.has_fragment_ = r.has_fragment;
  u.opaque_path_ = r.opaque_path;
  u.special_ = r.special();
  return u;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // Holds a cleaned copy of the input for as long as the parser reads its view; the Url owns its
  // href, so the copy may go once run returns.
  std::string storage;
  std::string_view clean = clean_input(input, storage);
  return Parser(clean, base).run();
}

}  // namespace korvo::url
