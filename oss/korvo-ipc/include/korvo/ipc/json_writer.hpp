// The compact JSON writer: no white space, members in the order they are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvo/ipc/value.hpp"

namespace korvo::ipc {

// Appends to a caller's text. Commas are placed by the writer: a value or key written
// after another one in the same array or object gets one first. The only failure is a
// path that is not valid UTF-8; it sticks, and the caller drops the text.
class Writer {
public:
  explicit Writer(std::string& out) : out_(&out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void floating(double v);
  void string(std::string_view v);
  // A held value as it is held: object members in their stored order.
  void value(const Value& v);
  // A value already in its written form (a JsonText's text), as it is.
  void raw(std::string_view json);

  void fail(std::string_view message);
  const std::optional<std::string>& failure() const { return failure_; }

  std::string& out() { return *out_; }

private:
  void separate();

  std::string* out_;
  bool need_comma_ = false;
  std::optional<std::string> failure_;
};

// A JSON string: \" \\ \b \t \n \f \r, the other controls below U+0020 as \u00xx,
// everything else (the solidus, DEL, non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view text);

// The shortest text that reads back to the same double: 1000.0, 1.5, 1e16, 1.5e-7,
// -0.0. Non-finite values have no JSON form and are written as null.
void append_float(std::string& out, double v);

}  // namespace korvo::ipc
