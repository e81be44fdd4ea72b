/*
 * Implements the typed reading helpers over a shared Reader. They build error messages that name
 * what was found, read unit and arbitrary values, open objects and arrays, and close or abandon
 * cursors. Held (buffered) data, which comes from text already checked whole, is more lenient in
 * places and reports array length errors by counting the elements.
 */
#include "korvo/ipc/codecs.hpp"

namespace korvo::ipc {

// Reads the offending token far enough to describe it, such as a string's contents or a number's
// kind, so the error names what was found. Arrays and objects are described from their opening
// bracket alone. A malformed token returns the reader's own error instead.
Error TextIn::invalid_type_here(std::string_view expected) const {
  Reader& r = *r_;
  int c = r.peek();
  std::string found;
  switch (c) {
  case -1: return r.error_at_peek("EOF while parsing a value");
  case 'n':
    r.bump();
    if (auto e = r.literal("ull"); !e) {
      return e.error();
    }
    found = found::null;
    break;
  case 't':
  case 'f':
    r.bump();
    if (auto e = r.literal(c == 't' ? "rue" : "alse"); !e) {
      return e.error();
    }
    found = found::boolean(c == 't');
    break;
  case '"': {
    r.bump();
    auto s = r.string();
    if (!s) {
      return s.error();
    }
    found = found::string(*s);
    break;
  }
  case '[': found = found::sequence; break;
  case '{': found = found::map; break;
  default: {
    if (c != '-' && (c < '0' || c > '9')) {
      return r.error_at_peek("expected value");
    }
    if (c == '-') {
      r.bump();
    }
    auto n = r.number(c == '-');
    if (!n) {
      return n.error();
    }
    found = n->describe();
    break;
  }
  }
  return r.placed(invalid_type(found, expected));
}

Result<void> TextIn::unit() const {
  int c = r_->peek();
  if (c == 'n') {
    r_->bump();
    return r_->literal("ull");
  }
  // In held data an empty object also counts as unit. When the object has members the reader
  // rewinds, so the error describes the object.
  if (c == '{' && buffered_) {
    std::size_t at = r_->offset();
    r_->bump();
    if (r_->peek() == '}') {
      r_->bump();
      return {};
    }
    r_->rewind(at);
  }
  return fail(invalid_type_here("unit"));
}

Result<Value> TextIn::any() const {
  auto v = r_->value();
  if (v) {
    v->normalize();
  }
  return v;
}

Result<JsonText> TextIn::json_text(bool array_only) const {
  if (array_only && r_->peek() != '[') {
    return fail(invalid_type_here("a sequence"));
  }
  return JsonText::read(*r_);
}

// The bracket is consumed only for an allowed shape and only after enter succeeds. Anything else
// fails with a type error naming expected.
Result<Shape> TextIn::open(std::string_view expected, bool object_ok, bool array_ok) const {
  int c = r_->peek();
  if ((c == '{' && object_ok) || (c == '[' && array_ok)) {
    if (auto e = r_->enter(); !e) {
      return fail(e.error());
    }
    r_->bump();
    return c == '{' ? Shape::object : Shape::array;
  }
  return fail(invalid_type_here(expected));
}

Result<void> TextIn::ObjectCursor::skip() {
  if (auto c = r_->colon(); !c) {
    return c;
  }
  return r_->skip();
}

Result<void> TextIn::ObjectCursor::close() {
  r_->bump();  // the closing brace that next_key stopped at
  r_->leave();
  return {};
}

// Leaves the nesting level and consumes a closing brace if the reader stopped at one, so the
// error's place falls after the object.
Error TextIn::ObjectCursor::abandon(Error e) {
  r_->leave();
  if (r_->peek() == '}') {
    r_->bump();
  }
  return r_->placed(std::move(e));
}

// read is the number of elements the caller consumed. With held data the remaining elements are
// skipped and counted, so a three-element array read as two reports length 3 against "2 elements
// in sequence". Otherwise the error is EOF, a trailing comma before ']', or trailing characters.
Result<void> TextIn::ArrayCursor::close(std::size_t read) {
  int c = r_->peek();
  if (c == ']') {
    r_->bump();
    r_->leave();
    return {};
  }
  if (buffered_) {
    // Held data counts the whole array; its elements were checked before.
    std::size_t length = read;
    while (*next()) {
      if (!r_->skip()) {
        break;
      }
      ++length;
    }
    std::string expected = std::to_string(read);
    expected += read == 1 ? " element in sequence" : " elements in sequence";
    return fail(invalid_length(length, expected));
  }
  if (c < 0) {
    return fail(r_->error_at_peek("EOF while parsing a list"));
  }
  if (c == ',') {
    r_->bump();
    if (r_->peek() == ']') {
      return fail(r_->error_at_peek("trailing comma"));
    }
  }
  return fail(r_->error_at_peek("trailing characters"));
}

// Consumes a closing bracket, or a following comma, before placing the error.
Error TextIn::ArrayCursor::abandon(Error e) {
  r_->leave();
  int c = r_->peek();
  if (c == ']') {
    r_->bump();
  } else if (c == ',') {
    r_->bump();
    r_->peek();
  }
  return r_->placed(std::move(e));
}

// Counts an object's members without consuming them. It expects the reader at '{', walks each key,
// colon and value, and rewinds to the start. A failing step ends the count early.
std::size_t count_members(Reader& r) {
  std::size_t at = r.offset();
  r.peek();
  r.bump();
  std::size_t n = 0;
  bool first = true;
  while (*r.next_member(first)) {
    r.bump();
    // Checked whole before; a step that failed would end the count.
    if (!r.string() || !r.colon() || !r.skip()) {
      break;
    }
    ++n;
  }
  r.rewind(at);
  return n;
}

}  // namespace korvo::ipc
