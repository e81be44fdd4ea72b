// The pull JSON reader over one raw text. Decoders drive it token by token, so a record
// is read straight from the daemon's line without an intermediate tree, and values that
// no decoder wants are skipped without being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/ipc/error.hpp"
#include "korvo/ipc/value.hpp"

namespace korvo::ipc {

// A JSON number in the reader's three classes: an integer without a minus sign that fits
// 64 bits, a negative integer that fits a signed 64-bit number, every other number
// (fraction, exponent, minus zero, integers beyond those ranges) as a double.
struct Number {
  enum class Class : std::uint8_t { unsigned_integer, signed_integer, floating };
  Class cls = Class::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // As the invalid-type and invalid-value errors show it ("integer `5`", "floating point `5.0`").
  std::string describe() const;
  Value to_value() const;
};

class Reader {
public:
  // Arrays and objects nest at most 127 levels among the values decoded from one text;
  // skipped values do not count.
  static constexpr int depth_limit = 128;

  explicit Reader(std::string_view text) : text_(text) {}
  explicit Reader(const char* text) : text_(text) {}
  explicit Reader(std::string&&) = delete;  // the reader keeps a view of the text
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }

  // Skips white space and gives the next byte without taking it, or -1 at the end.
  [[gnu::always_inline]] int peek() {
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      // Every white space byte is at most a blank; most bytes a reader stops at are above.
      if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) {
        return c;
      }
      ++pos_;
    }
    return -1;
  }
  // Takes the byte that `peek` gave.
  void bump() { ++pos_; }
  // Goes back to a place read before, to read a value a second time.
  void rewind(std::size_t offset) { pos_ = offset; }

  // An error at the reader's place: the bytes read so far.
  Error error_here(std::string message) const;
  // An error at the byte that `peek` gave, that byte counted.
  Error error_at_peek(std::string message) const;
  // Gives an error without a place the reader's place.
  Error placed(Error e) const;
  // The failure of `error_at_peek`, kept out of the paths that succeed.
  [[gnu::cold, gnu::noinline]] std::unexpected<Error> refuse_at_peek(const char* message) const;

  // The rest of a literal whose first letter was taken ("ull" after an n).
  Result<void> literal(std::string_view rest);
  // A number whose minus sign, if any, was taken.
  Result<Number> number(bool negative);
  // A string whose opening quote was taken, escapes decoded. The view lasts until the
  // next string is read.
  [[gnu::always_inline]] Result<std::string_view> string() {
    const std::size_t start = pos_;
    pos_ = plain_end(pos_);
    if (pos_ < text_.size() && text_[pos_] == '"') {
      return text_.substr(start, pos_++ - start);
    }
    return string_rest(start);
  }
  // One whole value into a held value (depth-limited, duplicates kept).
  Result<Value> value();
  // One whole value, checked and dropped: no depth limit, no recursion, no allocation
  // below 512 levels.
  Result<void> skip();
  // One whole value, checked as `value` would read it but dropped: its arrays and objects
  // count against the depth limit and its numbers must fit a double.
  Result<void> check();
  // Only white space may follow.
  Result<void> end();

  // Entering and leaving an array or object that is being decoded.
  Result<void> enter() {
    if (--remaining_depth_ == 0) {
      ++remaining_depth_;
      return refuse_at_peek("recursion limit exceeded");
    }
    return {};
  }
  void leave() { ++remaining_depth_; }

  // Between the elements of an array whose '[' was taken: true when an element follows
  // (its first byte not taken), false at ']' (not taken). `first` is the cursor's state.
  [[gnu::always_inline]] Result<bool> next_element(bool& first) {
    return next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`");
  }
  // Between the members of an object whose '{' was taken: true when a key follows (its
  // opening quote not taken), false at '}' (not taken).
  [[gnu::always_inline]] Result<bool> next_member(bool& first) {
    auto more = next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`");
    if (more && *more && text_[pos_] != '"') {
      return refuse_at_peek("key must be a string");
    }
    return more;
  }
  // The colon between a key and its value.
  [[gnu::always_inline]] Result<void> colon() {
    int c = peek();
    if (c == ':') {
      ++pos_;
      return {};
    }
    return refuse_at_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
  }

private:
  [[gnu::always_inline]] Result<bool> next_item(bool& first, char close, const char* eof, const char* expected_comma) {
    int c = peek();
    if (c == close) {
      return false;
    }
    if (c < 0) {
      return refuse_at_peek(eof);
    }
    if (!first) {
      if (c != ',') {
        return refuse_at_peek(expected_comma);
      }
      ++pos_;
      c = peek();
      if (c == close) {
        return refuse_at_peek("trailing comma");
      }
      if (c < 0) {
        return refuse_at_peek("EOF while parsing a value");
      }
    }
    first = false;
    return true;
  }
  // The place of the first byte from `i` on that ends the plain run of a string: a
  // quote, a backslash, a control or the lead byte of a multi-byte character; the end of
  // the text when there is none.
  std::size_t plain_end(std::size_t i) const;
  // The rest of a string whose plain run from `start` stopped at something else than its
  // closing quote.
  Result<std::string_view> string_rest(std::size_t start);
  Result<void> skip_value(bool decoded);
  // A string whose opening quote was taken, checked and dropped.
  Result<void> skip_string() {
    pos_ = plain_end(pos_);
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      return {};
    }
    return skip_string_rest();
  }
  Result<void> skip_string_rest();
  Result<void> skip_number();
  Result<void> scan_number(bool& integral);
  Result<std::uint32_t> hex4();
  Result<void> escape(std::string& out);
  Result<void> check_utf8();
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;

  // One bit per open container of a skipped value: set for an object.
  class BitStack {
  public:
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    bool top() const {
      std::size_t i = size_ - 1;
      std::uint64_t word = i < inline_bits ? inline_[i / 64] : spill_[i / 64 - inline_words];
      return (word >> (i % 64)) & 1;
    }
    void push(bool bit) {
      if (size_ >= inline_bits) {
        push_spilled(bit);
        return;
      }
      std::uint64_t mask = std::uint64_t{1} << (size_ % 64);
      std::uint64_t& word = inline_[size_ / 64];
      word = bit ? (word | mask) : (word & ~mask);
      ++size_;
    }
    void pop() { --size_; }

  private:
    void push_spilled(bool bit);

    static constexpr std::size_t inline_words = 8;
    static constexpr std::size_t inline_bits = inline_words * 64;
    std::uint64_t inline_[inline_words] = {};
    std::vector<std::uint64_t> spill_;
    std::size_t size_ = 0;
  };

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = depth_limit;
  std::string scratch_;
  BitStack stack_;
};

}  // namespace korvo::ipc
