// A value of type any held as one compact JSON text: the form in which the daemon's
// free-form values (chat payloads, run events, the configuration document) live in the
// records. A line of many small values costs about its own bytes this way, where a tree
// of separately allocated nodes costs twenty times as much.
//
// The text is always the value's written form: compact, object members in ascending
// byte order of their keys with each key once, numbers and strings as the writer writes
// them. So writing the value again is a copy, two values are equal when their texts are,
// and readers of the text meet no white space, no repeated key and no escape beyond the
// writer's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/ipc/error.hpp"
#include "korvo/ipc/value.hpp"

namespace korvo::ipc {

class Reader;

// A look into a value's written form (or a part of it), valid while its text lives. Only
// a JsonText and the views into it make one, so its text is always a written form.
class JsonView {
public:
  std::string_view text() const { return text_; }
  Value::Kind kind() const;
  bool is_null() const { return text_ == "null"; }
  bool is_object() const { return text_.front() == '{'; }
  bool is_array() const { return text_.front() == '['; }
  bool is_string() const { return text_.front() == '"'; }

  // The member of an object with this key, or none (also when this is no object).
  std::optional<JsonView> find(std::string_view key) const;
  // The elements of an array in order; none when this is no array.
  std::vector<JsonView> elements() const;
  // The text of a string, escapes decoded; empty when this is no string.
  std::string as_string() const;
  // The value as a tree, for a caller that wants to walk a small value freely.
  Value to_value() const;

private:
  friend class JsonText;
  explicit JsonView(std::string_view text) : text_(text) {}

  std::string_view text_;
};

class JsonText {
public:
  JsonText() = default;  // null
  // The written form of a held value: its objects ordered and their keys made unique.
  static JsonText from(const Value& value);
  // Reads one whole JSON text as a value of type any: the depth limit applies and only
  // white space may follow. Errors carry their line and column.
  static Result<JsonText> parse(std::string_view json);
  // Reads the value at the reader's place into its written form. The value counts against
  // the reader's depth limit like every decoded value.
  static Result<JsonText> read(Reader& reader);

  std::string_view text() const { return text_; }
  JsonView view() const { return JsonView(text_); }
  bool is_null() const { return view().is_null(); }

  bool operator==(const JsonText&) const = default;

private:
  explicit JsonText(std::string text) : text_(std::move(text)) {}

  std::string text_ = "null";
};

// Shows a value by its JSON kind for messages: Null, Bool(true), Number(1.0),
// String("x"), Array [...], Object {"key": ...}.
void append_text_form(std::string& out, JsonView value);

}  // namespace korvo::ipc
