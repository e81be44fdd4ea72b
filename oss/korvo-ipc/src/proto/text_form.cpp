#include "korvo/ipc/text_form.hpp"

namespace korvo::ipc {

void append_variant_name(std::string& out, std::string_view wire_name) {
  bool word_start = true;
  for (char c : wire_name) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
}

void append_text_form(std::string& out, const Value& value) {
  switch (value.kind()) {
  case Value::Kind::null: out += "Null"; return;
  case Value::Kind::boolean: out += value.as_bool() ? "Bool(true)" : "Bool(false)"; return;
  case Value::Kind::unsigned_integer:
  case Value::Kind::signed_integer:
  case Value::Kind::floating: {
    // The number as the JSON writer writes it, so 1.0 stays apart from 1.
    out += "Number(";
    Writer w(out);
    w.value(value);
    out += ')';
    return;
  }
  case Value::Kind::string:
    out += "String(";
    append_quoted(out, value.as_string());
    out += ')';
    return;
  case Value::Kind::array: {
    out += "Array [";
    const auto& elements = value.as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      append_text_form(out, elements[i]);
    }
    out += ']';
    return;
  }
  case Value::Kind::object: break;
  }
  out += "Object {";
  const auto& members = value.as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    append_quoted(out, members[i].key);
    out += ": ";
    append_text_form(out, members[i].value);
  }
  out += '}';
}

std::string text_form(const Value& value) {
  std::string out;
  append_text_form(out, value);
  return out;
}

}  // namespace korvo::ipc
