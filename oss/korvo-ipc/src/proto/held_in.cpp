/*
 * Answers typed requests against an already decoded Value reached through `v_`. Each accessor
 * checks the held value's kind and either returns it in the requested form or fails with an
 * invalid-type error built from `describe` of the value and the caller's `expected` text. The
 * cursors walk an object's members or an array's elements by the index `i_`, and
 * `ArrayCursor::close` fails unless every element was taken. Path writing and `is_valid_utf8`
 * check text as UTF-8 before it is written, passing over ASCII runs a word at a time.
 */
#include "korvo/ipc/codecs.hpp"
#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace korvo::ipc {

Result<std::string_view> HeldIn::string(std::string_view expected) const {
  if (v_->is_string()) {
    return std::string_view(v_->as_string());
  }
  return fail(invalid_type(describe(*v_), expected));
}

Result<bool> HeldIn::boolean(std::string_view expected) const {
  if (v_->kind() == Value::Kind::boolean) {
    return v_->as_bool();
  }
  return fail(invalid_type(describe(*v_), expected));
}

// Only the two integer kinds and the floating kind are copied into the matching `Number` class;
// any other kind is refused, including a string that holds digits.
Result<Number> HeldIn::number(std::string_view expected) const {
  Number n;
  switch (v_->kind()) {
  case Value::Kind::unsigned_integer:
    n.cls = Number::Class::unsigned_integer;
    n.u = v_->as_unsigned();
    return n;
  case Value::Kind::signed_integer:
    n.cls = Number::Class::signed_integer;
    n.i = v_->as_signed();
    return n;
  case Value::Kind::floating:
    n.cls = Number::Class::floating;
    n.f = v_->as_double();
    return n;
  default: break;
  }
  return fail(invalid_type(describe(*v_), expected));
}

// The copy is normalized, so the held value itself is left as it is.
Result<Value> HeldIn::any() const {
  Value v = *v_;
  v.normalize();
  return v;
}

// With `array_only` set, anything but an array is refused with "a sequence" as the expected text;
// otherwise a value of any kind is turned into its written form.
Result<JsonText> HeldIn::json_text(bool array_only) const {
  if (array_only && !v_->is_array()) {
    return fail(invalid_type(describe(*v_), "a sequence"));
  }
  return JsonText::from(*v_);
}

// Reports which of the allowed container shapes the held value has; a shape that is not allowed is
// refused even when the value has it.
Result<Shape> HeldIn::open(std::string_view expected, bool object_ok, bool array_ok) const {
  if (object_ok && v_->is_object()) {
    return Shape::object;
  }
  if (array_ok && v_->is_array()) {
    return Shape::array;
  }
  return fail(invalid_type(describe(*v_), expected));
}

Result<std::optional<std::string_view>> HeldIn::ObjectCursor::next_key() {
  if (i_ >= members_->size()) {
    return std::nullopt;
  }
  return std::string_view((*members_)[i_].key);
}

Result<std::optional<HeldIn>> HeldIn::ArrayCursor::next() {
  if (i_ >= elements_->size()) {
    return std::nullopt;
  }
  return HeldIn((*elements_)[i_++]);
}

// The count passed in is not used. The only check is that `i_` has reached the end, so stopping
// early is an error that reports the array's full length.
Result<void> HeldIn::ArrayCursor::close(std::size_t) {
  if (i_ >= elements_->size()) {
    return {};
  }
  return fail(invalid_length(elements_->size(), "fewer elements in array"));
}

// An absent payload and a held null both count as unit; any other value is refused.
Result<void> HeldVariant::unit() const {
  if (data_ == nullptr || data_->is_null()) {
    return {};
  }
  return fail(invalid_type(describe(*data_), "unit"));
}

namespace codec {

void Path::write(Writer& w, const type& v) {
  const std::string& text = v.native();
  if (!is_valid_utf8(text)) {
    w.fail("path contains invalid UTF-8 characters");
  }
  w.string(text);
}

}  // namespace codec

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080U;

// Whether the `words` eight-byte words at `at` are all ASCII.
bool ascii_words(const char* at, std::size_t words) {
  // The words are ORed together first, so one test of the high bits covers the whole block: a byte
  // of 0x80 or more anywhere leaves its top bit set.
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint64_t word = 0;
    // memcpy reads the eight bytes into a word whatever their alignment.
    std::memcpy(&word, at + k * sizeof word, sizeof word);
    any |= word;
  }
  return (any & high_bits) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // Answers are almost all ASCII: runs of it are passed over 32 bytes, then eight, at a
  // time, and only a word with a byte of 0x80 or more is looked at byte by byte.
  constexpr std::size_t word = sizeof(std::uint64_t);
  for (std::size_t i = 0; i < text.size();) {
    if (text.size() - i >= 4 * word && ascii_words(text.data() + i, 4)) {
      i += 4 * word;
      continue;
    }
    if (text.size() - i >= word && ascii_words(text.data() + i, 1)) {
      i += word;
      continue;
    }
    // Here the next eight bytes are not all ASCII, or fewer than eight remain, so one sequence is
    // taken at `i`; a length of zero rejects the whole text.
    std::size_t len = utf8::sequence_length(text, i);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace korvo::ipc
