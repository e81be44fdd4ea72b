#include "korvo/ipc/json_text.hpp"

#include <algorithm>

#include "korvo/ipc/json_reader.hpp"
#include "korvo/ipc/json_writer.hpp"

namespace korvo::ipc {
namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Copies one value from a reader into its written form. Objects are written as they come
// and put in order afterwards only when their keys did not already come in ascending
// order, which is how a daemon writes them.
class Copier {
public:
  Copier(Reader& reader, std::string& out) : r_(reader), out_(out) {}

  Result<void> value() {
    int c = r_.peek();
    switch (c) {
    case -1: return fail(r_.error_at_peek("EOF while parsing a value"));
    case 'n': return literal("ull", "null");
    case 't': return literal("rue", "true");
    case 'f': return literal("alse", "false");
    case '"': {
      r_.bump();
      auto s = r_.string();
      if (!s) {
        return fail(s.error());
      }
      append_json_string(out_, *s);
      return {};
    }
    case '[': return array();
    case '{': return object();
    default: break;
    }
    if (!starts_number(c)) {
      return fail(r_.error_at_peek("expected value"));
    }
    std::size_t start = r_.offset();
    if (c == '-') {
      r_.bump();
    }
    auto n = r_.number(c == '-');
    if (!n) {
      return fail(n.error());
    }
    // An integer's literal is already the written form: JSON has no leading zeros nor
    // plus signs, and minus zero reads as a floating point number.
    if (n->cls == Number::Class::floating) {
      append_float(out_, n->f);
    } else {
      out_.append(r_.text().substr(start, r_.offset() - start));
    }
    return {};
  }

private:
  Result<void> literal(std::string_view rest, std::string_view word) {
    r_.bump();
    if (auto e = r_.literal(rest); !e) {
      return e;
    }
    out_.append(word);
    return {};
  }

  Result<void> array() {
    if (auto e = r_.enter(); !e) {
      return e;
    }
    r_.bump();
    out_ += '[';
    bool first = true;
    for (std::size_t n = 0;; ++n) {
      auto more = r_.next_element(first);
      if (!more) {
        return fail(more.error());
      }
      if (!*more) {
        break;
      }
      if (n > 0) {
        out_ += ',';
      }
      if (auto e = value(); !e) {
        return e;
      }
    }
    r_.bump();
    r_.leave();
    out_ += ']';
    return {};
  }

  Result<void> object() {
    if (auto e = r_.enter(); !e) {
      return e;
    }
    r_.bump();
    const std::size_t begin = out_.size();
    out_ += '{';
    bool first = true;
    bool ordered = true;
    std::size_t previous_key = 0;
    std::size_t previous_length = 0;
    for (std::size_t n = 0;; ++n) {
      auto more = r_.next_member(first);
      if (!more) {
        return fail(more.error());
      }
      if (!*more) {
        break;
      }
      if (n > 0) {
        out_ += ',';
      }
      r_.bump();
      auto key = r_.string();
      if (!key) {
        return fail(key.error());
      }
      // Written keys compare like their texts as long as neither holds an escape; a key
      // with one sends the object through the full ordering, which reads keys decoded.
      const std::size_t key_at = out_.size() + 1;
      append_json_string(out_, *key);
      const std::size_t key_length = out_.size() - 1 - key_at;
      std::string_view written(out_.data() + key_at, key_length);
      if (ordered && (written.find('\\') != std::string_view::npos ||
                      (n > 0 && std::string_view(out_.data() + previous_key, previous_length) >= written))) {
        ordered = false;
      }
      previous_key = key_at;
      previous_length = key_length;
      if (auto e = r_.colon(); !e) {
        return e;
      }
      out_ += ':';
      if (auto e = value(); !e) {
        return e;
      }
    }
    r_.bump();
    r_.leave();
    out_ += '}';
    if (!ordered) {
      order_members(begin);
    }
    return {};
  }

  // Puts the members of the written object that starts at `begin` in ascending byte order
  // of their keys; of a key given more than once the last member stays. A member is kept
  // as its place in the text only, so that a large object costs little to order.
  void order_members(std::size_t begin) {
    std::string_view object(out_.data() + begin, out_.size() - begin);
    struct Member {
      std::size_t from;
      std::size_t to;
    };
    std::vector<Member> members;
    Reader walk(object);
    walk.bump();
    bool first = true;
    while (*walk.next_member(first)) {
      std::size_t from = walk.offset();
      walk.bump();
      // The text was checked whole when it was read; a step that failed would end the walk.
      if (!walk.string() || !walk.colon() || !walk.skip()) {
        break;
      }
      members.push_back({from, walk.offset()});
    }
    auto compare = [object](const Member& a, const Member& b) {
      std::string_view x = raw_key(object, a.from);
      std::string_view y = raw_key(object, b.from);
      if (x.find('\\') == std::string_view::npos && y.find('\\') == std::string_view::npos) {
        return x.compare(y);
      }
      Reader rx(object.substr(a.from + 1));
      Reader ry(object.substr(b.from + 1));
      return rx.string()->compare(*ry.string());
    };
    // Equal keys stay in the order written, so that the last of them is the one kept.
    std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
      int c = compare(a, b);
      return c != 0 ? c < 0 : a.from < b.from;
    });
    std::string ordered;
    ordered.reserve(object.size());
    ordered += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && compare(members[i], members[i + 1]) == 0) {
        continue;
      }
      if (ordered.size() > 1) {
        ordered += ',';
      }
      ordered.append(object.substr(members[i].from, members[i].to - members[i].from));
    }
    ordered += '}';
    out_.resize(begin);
    out_ += ordered;
  }

  // The written text of the key whose opening quote stands at `at`, escapes as written.
  static std::string_view raw_key(std::string_view object, std::size_t at) {
    std::size_t end = at + 1;
    while (object[end] != '"') {
      end += object[end] == '\\' ? 2 : 1;
    }
    return object.substr(at + 1, end - at - 1);
  }

  Reader& r_;
  std::string& out_;
};

// Shows the value at the reader's place; the text is a written form, so nothing fails.
void show(Reader& r, std::string& out) {
  int c = r.peek();
  switch (c) {
  case 'n':
    r.bump();
    if (r.literal("ull")) {
      out += "Null";
    }
    return;
  case 't':
  case 'f':
    r.bump();
    if (r.literal(c == 't' ? "rue" : "alse")) {
      out += c == 't' ? "Bool(true)" : "Bool(false)";
    }
    return;
  case '"':
    r.bump();
    out += "String(";
    append_quoted(out, *r.string());
    out += ')';
    return;
  case '[': {
    r.bump();
    out += "Array [";
    bool first = true;
    for (std::size_t n = 0; *r.next_element(first); ++n) {
      if (n > 0) {
        out += ", ";
      }
      show(r, out);
    }
    r.bump();
    out += ']';
    return;
  }
  case '{': {
    r.bump();
    out += "Object {";
    bool first = true;
    for (std::size_t n = 0; *r.next_member(first); ++n) {
      if (n > 0) {
        out += ", ";
      }
      r.bump();
      append_quoted(out, *r.string());
      out += ": ";
      if (!r.colon()) {
        return;
      }
      show(r, out);
    }
    r.bump();
    out += '}';
    return;
  }
  default: break;
  }
  // The number as the writer writes it, which is how the text holds it: 1.0 stays apart
  // from 1.
  std::size_t start = r.offset();
  if (!r.skip()) {
    return;
  }
  out += "Number(";
  out += r.text().substr(start, r.offset() - start);
  out += ')';
}

}  // namespace

Value::Kind JsonView::kind() const {
  switch (text_.front()) {
  case 'n': return Value::Kind::null;
  case 't':
  case 'f': return Value::Kind::boolean;
  case '"': return Value::Kind::string;
  case '[': return Value::Kind::array;
  case '{': return Value::Kind::object;
  default: break;
  }
  // Written integers have no fraction, no exponent and no minus zero.
  if (text_.find_first_of(".eE") != std::string_view::npos || text_ == "-0") {
    return Value::Kind::floating;
  }
  return text_.front() == '-' ? Value::Kind::signed_integer : Value::Kind::unsigned_integer;
}

std::optional<JsonView> JsonView::find(std::string_view key) const {
  if (!is_object()) {
    return std::nullopt;
  }
  Reader r(text_);
  r.bump();
  bool first = true;
  while (*r.next_member(first)) {
    r.bump();
    bool match = *r.string() == key;
    if (!r.colon()) {
      break;
    }
    std::size_t start = r.offset();
    if (!r.skip()) {
      break;
    }
    if (match) {
      return JsonView(text_.substr(start, r.offset() - start));
    }
  }
  return std::nullopt;
}

std::vector<JsonView> JsonView::elements() const {
  std::vector<JsonView> out;
  if (!is_array()) {
    return out;
  }
  Reader r(text_);
  r.bump();
  bool first = true;
  while (*r.next_element(first)) {
    std::size_t start = r.offset();
    if (!r.skip()) {
      break;
    }
    out.push_back(JsonView(text_.substr(start, r.offset() - start)));
  }
  return out;
}

std::string JsonView::as_string() const {
  if (!is_string()) {
    return {};
  }
  Reader r(text_);
  r.bump();
  return std::string(*r.string());
}

Value JsonView::to_value() const {
  auto v = parse(text_);
  return v ? *std::move(v) : Value();
}

JsonText JsonText::from(const Value& value) {
  Value ordered = value;
  ordered.normalize();
  std::string out;
  Writer(out).value(ordered);
  return JsonText(std::move(out));
}

Result<JsonText> JsonText::parse(std::string_view json) {
  Reader reader(json);
  auto v = read(reader);
  if (!v) {
    return v;
  }
  if (auto e = reader.end(); !e) {
    return fail(e.error());
  }
  return v;
}

Result<JsonText> JsonText::read(Reader& reader) {
  // Mostly the written form is as long as the value's text; white space, escapes and
  // repeated keys only shorten it. Finding the end first lets the text be made in one
  // piece of the right size.
  std::size_t start = reader.offset();
  std::string out;
  if (auto skipped = reader.skip(); skipped) {
    out.reserve(reader.offset() - start);
  }
  reader.rewind(start);
  if (auto copied = Copier(reader, out).value(); !copied) {
    return fail(copied.error());
  }
  return JsonText(std::move(out));
}

void append_text_form(std::string& out, JsonView value) {
  Reader r(value.text());
  show(r, out);
}

}  // namespace korvo::ipc
