/*
 * Appends JSON text to a caller-owned string through a stream of calls: begin/end pairs for arrays
 * and objects, key before each member value, and scalar writers in between. One flag, need_comma_,
 * carries the separator state from call to call. Every value and every closing bracket sets it,
 * and opening brackets and keys clear it, so commas fall only between siblings. The writer does
 * not check that calls are balanced or that keys appear only inside objects. Errors are not
 * thrown: fail records a message, which the caller reads afterwards through failure.
 */
#include "korvo/ipc/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace korvo::ipc {

// Each writer of a value or opening bracket calls this first. Closing brackets skip it, because a
// comma before '}' or ']' is never wanted.
void Writer::separate() {
  if (need_comma_) {
    out_->push_back(',');
  }
}

void Writer::begin_object() {
  separate();
  out_->push_back('{');
  need_comma_ = false;
}

void Writer::end_object() {
  out_->push_back('}');
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_->push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_->push_back(']');
  need_comma_ = true;
}

// The key is escaped like any string. Clearing the flag afterwards keeps the following value from
// getting a comma, giving {"a":1,"b":2}.
void Writer::key(std::string_view key) {
  separate();
  append_json_string(*out_, key);
  out_->push_back(':');
  need_comma_ = false;
}

void Writer::null() {
  separate();
  out_->append("null");
  need_comma_ = true;
}

void Writer::boolean(bool v) {
  separate();
  out_->append(v ? "true" : "false");
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t v) {
  separate();
  // 24 bytes holds the longest 64-bit text (20 characters), so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::signed_integer(std::int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::floating(double v) {
  separate();
  append_float(*out_, v);
  need_comma_ = true;
}

void Writer::string(std::string_view v) {
  separate();
  append_json_string(*out_, v);
  need_comma_ = true;
}

// Walks the Value tree depth-first through the same public writers, so commas come out right at
// every level. Object members are written in the order as_object yields them, with no sorting or
// duplicate check.
void Writer::value(const Value& v) {
  switch (v.kind()) {
  case Value::Kind::null: null(); return;
  case Value::Kind::boolean: boolean(v.as_bool()); return;
  case Value::Kind::unsigned_integer: unsigned_integer(v.as_unsigned()); return;
  case Value::Kind::signed_integer: signed_integer(v.as_signed()); return;
  case Value::Kind::floating: floating(v.as_double()); return;
  case Value::Kind::string: string(v.as_string()); return;
  case Value::Kind::array:
    begin_array();
    for (const auto& e : v.as_array()) {
      value(e);
    }
    end_array();
    return;
  case Value::Kind::object:
    begin_object();
    for (const auto& m : v.as_object()) {
      key(m.key);
      value(m.value);
    }
    end_object();
    return;
  }
}

void Writer::raw(std::string_view json) {
  separate();
  out_->append(json);
  need_comma_ = true;
}

// Only the first failure is kept and later calls leave it unchanged, so the reported message
// points at the earliest problem.
void Writer::fail(std::string_view message) {
  if (!failure_) {
    failure_ = std::string(message);
  }
}

// Escapes only the quote, the backslash and bytes below 0x20. Bytes from 0x7F up, including UTF-8
// sequences, pass through untouched.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // run marks the start of the pending unescaped stretch. That stretch is copied in one append
  // just before each escape, and once more after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default:
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      break;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// NaN and infinities have no JSON form and are written as null. Zero is handled before to_chars,
// so the sign of -0.0 survives and the layout code below never sees a zero.
void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  // The shortest digits come from to_chars in scientific form; the layout that follows
  // is the one the daemon's side writes: plain decimals with ".0" up to 16 integer
  // digits, "0.000ddd" down to 1e-5, exponents without "+" or padding beyond that.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // The significant digits are collected without the point: "1.2345e+03" gives 12345 with length 5
  // and exponent 3.
  char digits[20];
  int length = 0;
  while (*p != 'e') {
    if (*p != '.') {
      digits[length++] = *p;
    }
    ++p;
  }
  ++p;  // 'e'
  int exponent = 0;
  std::from_chars(*p == '+' ? p + 1 : p, r.ptr, exponent);
  int kk = exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  // k is the number of zeros that follow the digits before the point; a negative k means some
  // digits fall after it.
  int k = kk - length;
  // Whole numbers: 100 is "1e+02", so kk is 3 and k is 2, giving "100.0".
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(k, '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(-kk, '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
    out.append(ebuf, er.ptr);
  }
}

}  // namespace korvo::ipc
