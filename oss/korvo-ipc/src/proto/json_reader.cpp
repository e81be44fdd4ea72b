/*
 * Parses JSON held in `text_` with a single cursor `pos_`. `value` builds a Value tree
 * recursively, while `skip_value` walks one value without building it and keeps open containers as
 * bits instead of recursing. Numbers, strings, escapes and keywords are scanned by helpers that
 * advance `pos_` and report failures through `error_here` or `error_at_peek`, which turn an offset
 * into a one-based line and a zero-based column. A string with no escape comes back as a view of
 * the text; one with escapes is decoded into the shared `scratch_`, so its view lasts only until
 * the next string is read.
 */
#include "korvo/ipc/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvo::ipc {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash, controls and the
// lead bytes of multi-byte characters.
constexpr std::array<bool, 256> string_stops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
  return t;
}();

}  // namespace

// Floating is handled after the switch, so any class not listed above is also shown as a floating
// point number.
std::string Number::describe() const {
  switch (cls) {
  case Class::unsigned_integer: return found::integer(u);
  case Class::signed_integer: return found::integer(i);
  case Class::floating: break;
  }
  return found::floating(f);
}

Value Number::to_value() const {
  switch (cls) {
  case Class::unsigned_integer: return Value(u);
  case Class::signed_integer: return Value(i);
  case Class::floating: break;
  }
  return Value(f);
}

Reader::Position Reader::position_of(std::size_t index) const {
  std::string_view before = text_.substr(0, index);
  std::size_t nl = before.rfind('\n');
  std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + start, '\n'));
  return {1 + lines, index - start};
}

Error Reader::error_here(std::string message) const {
  auto p = position_of(pos_);
  return {std::move(message), p.line, p.column};
}

// Places the error one byte past `pos_`, clamped to the text's size; it is used where the
// offending byte has not been consumed yet.
Error Reader::error_at_peek(std::string message) const {
  auto p = position_of(std::min(text_.size(), pos_ + 1));
  return {std::move(message), p.line, p.column};
}

std::unexpected<Error> Reader::refuse_at_peek(const char* message) const { return fail(error_at_peek(message)); }

// Only an error without a position gets the current one, so an error placed deeper keeps its own.
Error Reader::placed(Error e) const {
  if (!e.has_position()) {
    auto p = position_of(pos_);
    e.line = p.line;
    e.column = p.column;
  }
  return e;
}

// Matches the rest of a keyword whose first letter was already consumed. Each compared byte is
// consumed even when it differs, so the error is placed after it.
Result<void> Reader::literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) {
      return fail(error_here("EOF while parsing a value"));
    }
    if (text_[pos_++] != expected) {
      return fail(error_here("expected ident"));
    }
  }
  return {};
}

// Checks number grammar after any minus sign has been consumed: a lone zero or a digit run without
// a leading zero, then an optional fraction of at least one digit, then an optional exponent with
// an optional sign and at least one digit. `integral` ends true only without a fraction or an
// exponent, so "12" gives true and "12e0" false.
Result<void> Reader::scan_number(bool& integral) {
  if (pos_ >= text_.size()) {
    return fail(error_here("EOF while parsing a value"));
  }
  char c = text_[pos_++];
  // A leading zero may not be followed by another digit: "01" fails while "0.5" goes on.
  if (c == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return fail(error_at_peek("invalid number"));
    }
  } else if (c >= '1' && c <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
  } else {
    return fail(error_here("invalid number"));
  }
  integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (pos_ >= text_.size()) {
      return fail(error_at_peek("EOF while parsing a value"));
    }
    if (!is_digit(text_[pos_])) {
      return fail(error_at_peek("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return fail(error_here("EOF while parsing a value"));
    }
    if (!is_digit(text_[pos_++])) {
      return fail(error_here("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
    }
  }
  return {};
}

Result<void> Reader::skip_number() {
  bool integral = false;
  return scan_number(integral);
}

Result<Number> Reader::number(bool negative) {
  // Most numbers are short integers: up to 18 digits fit either class whatever they are,
  // and nothing but an integer can end where the digits end.
  // A zero has no sign of its own to keep: minus zero is a floating point number.
  if (std::size_t i = pos_; i < text_.size() && text_[i] >= (negative ? '1' : '0') && text_[i] <= '9') {
    std::uint64_t magnitude = 0;
    // For a negative number the first digit must be 1 to 9, so "-0" never takes this path. The
    // digit count is capped so the magnitude stays below 10^18.
    const std::size_t last = std::min(text_.size(), text_[i] == '0' ? i + 1 : i + 18);
    while (i < last && is_digit(text_[i])) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      ++i;
    }
    // The value is taken here only if no digit, point or exponent follows. A 19th digit, "1.5" or
    // "01" send it to the full scan, which starts again at `pos_` and rejects "01".
    if (i == text_.size() || (!is_digit(text_[i]) && text_[i] != '.' && text_[i] != 'e' && text_[i] != 'E')) {
      pos_ = i;
      Number n;
      if (negative) {
        n.cls = Number::Class::signed_integer;
        n.i = -static_cast<std::int64_t>(magnitude);
      } else {
        n.u = magnitude;
      }
      return n;
    }
  }
  std::size_t digits_start = pos_;
  bool integral = false;
  if (auto r = scan_number(integral); !r) {
    return fail(r.error());
  }
  std::string_view digits = text_.substr(digits_start, pos_ - digits_start);
  Number n;
  // A digit run that from_chars cannot hold in 64 bits falls through to the double path, as does a
  // negative magnitude of zero or above 2^63.
  if (integral) {
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc()) {
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (!negative) {
        n.cls = Number::Class::unsigned_integer;
        n.u = magnitude;
        return n;
      }
      // A negative may have a magnitude of 1 to 2^63; 2^63 cannot be negated as a positive int64,
      // so the minimum is set directly.
      if (magnitude != 0 && magnitude <= min_magnitude) {
        n.cls = Number::Class::signed_integer;
        n.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
        return n;
      }
    }
  }
  // Everything else is a double: fractions, exponents, minus zero, and integers beyond
  // the 64-bit ranges.
  std::size_t start = negative ? digits_start - 1 : digits_start;
  n.cls = Number::Class::floating;
  // Starting one byte before the digits hands the minus sign, consumed by the caller, to
  // from_chars as well.
  auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, n.f);
  if (ec == std::errc()) {
    return n;
  }
  // Out of range: a magnitude below the smallest double reads as zero, one above the
  // largest fails. Which one it is follows from the place of the first significant digit.
  std::int64_t exponent = 0;
  // `e` stays npos when there is no exponent, so the substring below is the whole text and the
  // exponent stays zero.
  std::size_t e = digits.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    bool exp_negative = digits[k] == '-';
    if (digits[k] == '+' || digits[k] == '-') {
      ++k;
    }
    for (; k < digits.size(); ++k) {
      // The cap keeps a long exponent from overflowing; the scan already proved that at least one
      // digit follows the optional sign.
      exponent = std::min<std::int64_t>(exponent * 10 + (digits[k] - '0'), 1'000'000'000);
    }
    if (exp_negative) {
      exponent = -exponent;
    }
  }
  std::string_view mantissa = digits.substr(0, e);
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // The decimal place of the first nonzero digit: "0.00123" has the point at 1 and that digit at
  // 4, giving -3, while "123.4" gives 2. Adding the exponent gives the order of magnitude.
  std::size_t first_significant = mantissa.find_first_not_of("0.");
  std::int64_t magnitude_exp = 0;
  if (first_significant != std::string_view::npos) {
    magnitude_exp = first_significant < point ? static_cast<std::int64_t>(point - first_significant) - 1
                                              : -static_cast<std::int64_t>(first_significant - point);
  }
  // An all-zero mantissa or a negative order of magnitude means the value is too small and reads
  // as a zero with the number's sign, so "1e-400" gives -400 and becomes 0. Any other order means
  // the value is too large.
  if (first_significant == std::string_view::npos || magnitude_exp + exponent < 0) {
    n.f = negative ? -0.0 : 0.0;
    return n;
  }
  return fail(error_here("number out of range"));
}

// A truncated sequence moves `pos_` to the end so the EOF error points there; an invalid one is
// reported without consuming its lead byte.
Result<void> Reader::check_utf8() {
  bool truncated = false;
  std::size_t len = utf8::sequence_length(text_, pos_, &truncated);
  if (truncated) {
    pos_ = text_.size();
    return fail(error_here("EOF while parsing a string"));
  }
  if (len == 0) {
    return fail(error_at_peek("invalid unicode code point"));
  }
  pos_ += len;
  return {};
}

// Reads exactly four hex digits of either case into one code unit, so "00e9" gives 0xE9. When
// fewer than four bytes remain, that is reported as the end of input rather than as a bad escape.
Result<std::uint32_t> Reader::hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(error_here("EOF while parsing a string"));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = text_[pos_++];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail(error_here("invalid escape"));
    }
    n = n * 16 + d;
  }
  return n;
}

Result<void> Reader::escape(std::string& out) {
  if (pos_ >= text_.size()) {
    return fail(error_here("EOF while parsing a string"));
  }
  static constexpr std::string_view escaped = "\"\\/bfnrt";
  static constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
  char c = text_[pos_++];
  if (std::size_t k = escaped.find(c); k != std::string_view::npos) {
    out += meant[k];
    return {};
  }
  if (c != 'u') {
    return fail(error_here("invalid escape"));
  }
  auto n = hex4();
  if (!n) {
    return fail(n.error());
  }
  std::uint32_t code = *n;
  if (code >= 0xDC00 && code <= 0xDFFF) {
    return fail(error_here("lone leading surrogate in hex escape"));
  }
  if (code >= 0xD800 && code <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= text_.size()) {
        return fail(error_here("EOF while parsing a string"));
      }
      if (text_[pos_++] != expected) {
        return fail(error_here("unexpected end of hex escape"));
      }
    }
    auto low = hex4();
    if (!low) {
      return fail(low.error());
    }
    if (*low < 0xDC00 || *low > 0xDFFF) {
      return fail(error_here("lone leading surrogate in hex escape"));
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
  }
  utf8::append(out, code);
  return {};
}

// Returns the first stopping byte at or after `i`, or the text's size. The vector loop only takes
// whole 16-byte blocks, and the table finishes the tail.
std::size_t Reader::plain_end(std::size_t i) const {
  const char* data = text_.data();
  const std::size_t size = text_.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below a blank also catches every byte of
  // 0x80 and above.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i blank = _mm_set1_epi8(' ');
  while (i + 16 <= size) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, blank));
    if (int mask = _mm_movemask_epi8(stops); mask != 0) {
      // The lowest set bit of the mask is the first stopping byte in the block.
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    i += 16;
  }
#endif
  while (i < size && !string_stops[static_cast<unsigned char>(data[i])]) {
    ++i;
  }
  return i;
}

// Reads a string whose opening quote was consumed, `start` being its first content byte. Without
// an escape the result views the text itself. From the first backslash on, the plain runs and each
// decoded escape are collected in `scratch_`, and the result views `scratch_`. Non-ASCII bytes are
// checked as UTF-8 and then kept in the run as written.
Result<std::string_view> Reader::string_rest(std::size_t start) {
  std::size_t run = start;
  bool copied = false;
  for (;;) {
    pos_ = plain_end(pos_);
    if (pos_ >= text_.size()) {
      return fail(error_here("EOF while parsing a string"));
    }
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!copied) {
        return text_.substr(start, pos_++ - start);
      }
      scratch_.append(text_.substr(run, pos_ - run));
      ++pos_;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(text_.substr(run, pos_ - run));
      ++pos_;
      if (auto r = escape(scratch_); !r) {
        return fail(r.error());
      }
      // The run starts again after the escape, so the plain bytes that follow are copied from
      // there.
      run = pos_;
    } else if (c < 0x20) {
      return fail(error_at_peek("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (auto r = check_utf8(); !r) {
      return fail(r.error());
    }
  }
}

// Validates a string the way `string_rest` does but keeps nothing; each escape is decoded into a
// cleared `scratch_` only to check it.
Result<void> Reader::skip_string_rest() {
  for (;;) {
    pos_ = plain_end(pos_);
    if (pos_ >= text_.size()) {
      return fail(error_here("EOF while parsing a string"));
    }
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c == '\\') {
      ++pos_;
      scratch_.clear();
      if (auto r = escape(scratch_); !r) {
        return fail(r.error());
      }
    } else if (c < 0x20) {
      return fail(error_at_peek("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (auto r = check_utf8(); !r) {
      return fail(r.error());
    }
  }
}

Result<void> Reader::end() {
  // `peek` gives -1 at the end of input, so any byte left after the value fails.
  if (peek() >= 0) {
    return fail(error_at_peek("trailing characters"));
  }
  return {};
}

// Each container is opened with `enter` and closed with `leave`. `next_element` and `next_member`
// tell whether another item follows, and when none does the closing bracket is consumed by `bump`.
// Repeated object keys are all kept, in the order of the text.
Result<Value> Reader::value() {
  int c = peek();
  switch (c) {
  case -1: return fail(error_at_peek("EOF while parsing a value"));
  case 'n':
    bump();
    if (auto r = literal("ull"); !r) {
      return fail(r.error());
    }
    return Value();
  case 't':
    bump();
    if (auto r = literal("rue"); !r) {
      return fail(r.error());
    }
    return Value(true);
  case 'f':
    bump();
    if (auto r = literal("alse"); !r) {
      return fail(r.error());
    }
    return Value(false);
  case '"': {
    bump();
    auto s = string();
    if (!s) {
      return fail(s.error());
    }
    return Value(*s);
  }
  case '[': {
    if (auto r = enter(); !r) {
      return fail(r.error());
    }
    bump();
    Array elements;
    bool first = true;
    for (;;) {
      auto more = next_element(first);
      if (!more) {
        return fail(more.error());
      }
      if (!*more) {
        break;
      }
      auto v = value();
      if (!v) {
        return v;
      }
      elements.push_back(std::move(*v));
    }
    bump();
    leave();
    return Value(std::move(elements));
  }
  case '{': {
    if (auto r = enter(); !r) {
      return fail(r.error());
    }
    bump();
    Object members;
    bool first = true;
    for (;;) {
      auto more = next_member(first);
      if (!more) {
        return fail(more.error());
      }
      if (!*more) {
        break;
      }
      bump();
      auto k = string();
      if (!k) {
        return fail(k.error());
      }
      // The key is copied because the view may point into `scratch_`, which the value's own
      // strings overwrite.
      std::string key(*k);
      if (auto r = colon(); !r) {
        return fail(r.error());
      }
      auto v = value();
      if (!v) {
        return v;
      }
      members.push_back({std::move(key), std::move(*v)});
    }
    bump();
    leave();
    return Value(std::move(members));
  }
  default: break;
  }
  // A minus sign is consumed here, so `number` is told the sign and starts at the first digit.
  if (c == '-' || is_digit(c)) {
    if (c == '-') {
      bump();
    }
    auto n = number(c == '-');
    if (!n) {
      return fail(n.error());
    }
    return n->to_value();
  }
  return fail(error_at_peek("expected value"));
}

// Called once the inline words are full. Bit `i` sits in spill word `i / 64 - inline_words` at
// place `i % 64`; a word is added when the first bit reaches it. The bit is set or cleared
// explicitly because a reused word may hold bits from before.
void Reader::BitStack::push_spilled(bool bit) {
  std::size_t i = size_++;
  std::size_t w = i / 64 - inline_words;
  if (w >= spill_.size()) {
    spill_.push_back(0);
  }
  std::uint64_t mask = std::uint64_t{1} << (i % 64);
  spill_[w] = bit ? (spill_[w] | mask) : (spill_[w] & ~mask);
}

// `skip` checks only the grammar, while `check` also parses numbers fully and keeps the depth
// limit, as `value` does.
Result<void> Reader::skip() { return skip_value(false); }

Result<void> Reader::check() { return skip_value(true); }

// Walks one value without recursion: `stack_` holds one bit per open container, true for an
// object. After each scalar or opening bracket, the inner loop asks the innermost container
// whether another item follows. If none does, it consumes the bracket, pops and repeats outward.
// For an object it consumes the member's key and colon, so the outer loop starts again at the
// member's value.
Result<void> Reader::skip_value(bool decoded) {
  stack_.clear();
  for (;;) {
    int c = peek();
    bool first = false;
    switch (c) {
    case -1: return fail(error_at_peek("EOF while parsing a value"));
    case 'n':
    case 't':
    case 'f':
      bump();
      if (auto r = literal(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) {
        return r;
      }
      break;
    case '"':
      bump();
      if (auto r = skip_string(); !r) {
        return r;
      }
      break;
    case '[':
    case '{':
      // The container would open the level at which `enter` fails.
      if (decoded && stack_.size() + 1 >= static_cast<std::size_t>(remaining_depth_)) {
        return fail(error_at_peek("recursion limit exceeded"));
      }
      bump();
      stack_.push(c == '{');
      first = true;
      break;
    default:
      if (c != '-' && !is_digit(c)) {
        return fail(error_at_peek("expected value"));
      }
      if (c == '-') {
        bump();
      }
      // With `decoded`, a number must also pass the range checks of `number`, so "1e400" fails
      // here but passes `skip`.
      if (decoded) {
        if (auto n = number(c == '-'); !n) {
          return fail(n.error());
        }
      } else if (auto r = skip_number(); !r) {
        return r;
      }
      break;
    }
    // Close every container that ends here; stop before the next value to skip.
    for (;;) {
      if (stack_.empty()) {
        return {};
      }
      bool more = false;
      if (stack_.top()) {
        auto m = next_member(first);
        if (!m) {
          return fail(m.error());
        }
        more = *m;
        if (more) {
          bump();
          if (auto r = skip_string(); !r) {
            return r;
          }
          if (auto r = colon(); !r) {
            return r;
          }
        }
      } else {
        auto m = next_element(first);
        if (!m) {
          return fail(m.error());
        }
        more = *m;
      }
      if (more) {
        break;
      }
      bump();
      stack_.pop();
      // Only a container just opened is still waiting for its first item; a parent reached after a
      // close has already had one.
      first = false;
    }
  }
}

}  // namespace korvo::ipc
