// A JSON value held in memory: the "data" of a daemon answer read before its kind is
// known, a page command's arguments, and values of type any inside records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvo/ipc/error.hpp"

namespace korvo::ipc {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// Numbers keep the three classes the reader gives them (an unsigned integer, a negative
// integer, anything else as a double), because decoding tells an integer from 5.0.
// Objects keep their members in document order, a repeated key twice; `normalize` turns
// a value into the form of the any type.
class Value {
public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

  // Defined below, where Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool v);
  Value(std::uint64_t v);
  Value(std::int64_t v);
  Value(double v);
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(Array v);
  Value(Object v);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors for a value of the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member of an object with this key (the last one when the key is repeated), or
  // null when the value is no object or has no such member. A member whose value is
  // JSON null is found: it is not the same as an absent one.
  const Value* find(std::string_view key) const;

  // Puts every object inside into the form of the any type: members in ascending byte
  // order of their keys, each key once, a repeated key keeping its last value.
  void normalize();

  bool operator==(const Value&) const;

private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : data_(v) {}
inline Value::Value(std::uint64_t v) : data_(v) {}
inline Value::Value(std::int64_t v) : data_(v) {}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(std::string v) : data_(std::move(v)) {}
inline Value::Value(std::string_view v) : data_(std::string(v)) {}
inline Value::Value(const char* v) : data_(std::string(v)) {}
inline Value::Value(Array v) : data_(std::move(v)) {}
inline Value::Value(Object v) : data_(std::move(v)) {}
inline bool Value::operator==(const Value& other) const { return data_ == other.data_; }

// Reads one whole JSON text into a held value: at most 127 levels of arrays and objects,
// nothing but white space after the value. Errors carry their line and column.
Result<Value> parse(std::string_view text);

// Describes a held value as the invalid-type error shows it ("map", "integer `5`").
std::string describe(const Value& value);

}  // namespace korvo::ipc
