// Value codecs and record field tables.
//
// Every value is decoded along one of two paths: straight from a JSON text (`TextIn`,
// errors carry the reader's line and column), or from a value already held in memory
// (`HeldIn`, errors carry no position). A codec is written once against the common
// surface of the two inputs, so both paths follow one rule set; the few places where the
// paths differ are inside the inputs and `read_variant`.
//
// A codec is a type with `type`, `expected` (the word decode errors name), a
// `read(In)` template and `write(Writer&, const type&)`. A record is described once by
// its `RecordTraits` table; `codec::Record<T>` drives its writer and both decoders from it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvo/ipc/error.hpp"
#include "korvo/ipc/json_reader.hpp"
#include "korvo/ipc/json_text.hpp"
#include "korvo/ipc/json_writer.hpp"
#include "korvo/ipc/time.hpp"
#include "korvo/ipc/uuid.hpp"
#include "korvo/ipc/value.hpp"

namespace korvo::ipc {

// Where data read whole before it is decoded came from; the two sources differ in a few
// points only.
enum class HeldMode : std::uint8_t {
  // Daemon data read whole before its kind was known: an enum's unit value may also be
  // an empty object, an enum's value must be a name or an object of one member, and a
  // positional record with surplus elements fails with
  // "invalid length {}, expected {} elements in sequence".
  buffered,
  // A page command's arguments: an enum's unit value must be null, and surplus elements
  // fail with "invalid length {}, expected fewer elements in array".
  page,
};

enum class Shape : std::uint8_t { object, array };

// Decoding straight from the text under a reader. A buffered input reads daemon data
// that was checked whole before its kind was known, again from its text: it follows the
// rules of that data where they differ from the text's (see HeldMode::buffered), and the
// caller drops the places of its errors.
class TextIn {
public:
  explicit TextIn(Reader& reader, bool buffered = false) : r_(&reader), buffered_(buffered) {}
  Reader& reader() const { return *r_; }
  bool buffered() const { return buffered_; }

  Result<std::string_view> string(std::string_view expected) const;
  Result<bool> boolean(std::string_view expected) const;
  Result<Number> number(std::string_view expected) const;
  // Takes a null if one stands here: true when it did.
  Result<bool> null() const;
  // The data of a unit variant in an enum's object form: null only, or an empty object
  // too when buffered.
  Result<void> unit() const;
  Result<Value> any() const;
  // A value of type any in its written form; with `array_only` anything but an array is
  // the invalid-type error for "a sequence".
  Result<JsonText> json_text(bool array_only) const;
  // Gives a codec's own error (a range, a UUID) the reader's place.
  Error placed(Error e) const { return r_->placed(std::move(e)); }
  // Opens an object or array that a record, list or map reads; anything else is the
  // invalid-type error naming `expected`.
  Result<Shape> open(std::string_view expected, bool object_ok, bool array_ok) const;

  class ObjectCursor {
  public:
    ObjectCursor(Reader& r, bool buffered) : r_(&r), buffered_(buffered) {}
    // The next key (valid until the next string is read), or none at the closing brace.
    Result<std::optional<std::string_view>> next_key();
    Result<TextIn> value();
    Result<void> skip();
    Result<void> close();
    // Ends the object after a failure the way the reader's callers expect the place of
    // the error: white space and a closing brace that follows are taken first.
    Error abandon(Error e);

  private:
    Reader* r_;
    bool buffered_;
    bool first_ = true;
  };

  class ArrayCursor {
  public:
    ArrayCursor(Reader& r, bool buffered) : r_(&r), buffered_(buffered) {}
    Result<std::optional<TextIn>> next();
    // After `read` elements: only the closing bracket may follow ("trailing characters";
    // when buffered, the invalid-length error that counts the surplus).
    Result<void> close(std::size_t read);
    Error abandon(Error e);

  private:
    Reader* r_;
    bool buffered_;
    bool first_ = true;
  };

  ObjectCursor object() const { return ObjectCursor(*r_, buffered_); }
  ArrayCursor array() const { return ArrayCursor(*r_, buffered_); }

  // The invalid-type error for the value that stands here, read as far as naming it
  // needs (scalars whole, arrays and objects by their first byte).
  Error invalid_type_here(std::string_view expected) const;

private:
  Reader* r_;
  bool buffered_;
};

inline Result<std::string_view> TextIn::string(std::string_view expected) const {
  if (r_->peek() == '"') {
    r_->bump();
    return r_->string();
  }
  return fail(invalid_type_here(expected));
}

inline Result<bool> TextIn::boolean(std::string_view expected) const {
  int c = r_->peek();
  if (c == 't' || c == 'f') {
    r_->bump();
    if (auto e = r_->literal(c == 't' ? "rue" : "alse"); !e) {
      return fail(e.error());
    }
    return c == 't';
  }
  return fail(invalid_type_here(expected));
}

inline Result<Number> TextIn::number(std::string_view expected) const {
  int c = r_->peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (c == '-') {
      r_->bump();
    }
    return r_->number(c == '-');
  }
  return fail(invalid_type_here(expected));
}

inline Result<bool> TextIn::null() const {
  if (r_->peek() != 'n') {
    return false;
  }
  r_->bump();
  if (auto e = r_->literal("ull"); !e) {
    return fail(e.error());
  }
  return true;
}

inline Result<std::optional<std::string_view>> TextIn::ObjectCursor::next_key() {
  auto more = r_->next_member(first_);
  if (!more) {
    return fail(more.error());
  }
  if (!*more) {
    return std::nullopt;
  }
  r_->bump();
  auto key = r_->string();
  if (!key) {
    return fail(key.error());
  }
  return *key;
}

inline Result<TextIn> TextIn::ObjectCursor::value() {
  if (auto c = r_->colon(); !c) {
    return fail(c.error());
  }
  return TextIn(*r_, buffered_);
}

inline Result<std::optional<TextIn>> TextIn::ArrayCursor::next() {
  auto more = r_->next_element(first_);
  if (!more) {
    return fail(more.error());
  }
  if (!*more) {
    return std::nullopt;
  }
  return TextIn(*r_, buffered_);
}

// Decoding a page command's arguments from the value held in memory (HeldMode::page).
class HeldIn {
public:
  explicit HeldIn(const Value& value) : v_(&value) {}
  const Value& value() const { return *v_; }

  Result<std::string_view> string(std::string_view expected) const;
  Result<bool> boolean(std::string_view expected) const;
  Result<Number> number(std::string_view expected) const;
  Result<bool> null() const { return v_->is_null(); }
  Result<Value> any() const;
  Result<JsonText> json_text(bool array_only) const;
  Error placed(Error e) const { return e; }
  Result<Shape> open(std::string_view expected, bool object_ok, bool array_ok) const;

  class ObjectCursor {
  public:
    explicit ObjectCursor(const Object& members) : members_(&members) {}
    Result<std::optional<std::string_view>> next_key();
    Result<HeldIn> value() { return HeldIn((*members_)[i_++].value); }
    Result<void> skip() {
      ++i_;
      return {};
    }
    Result<void> close() { return {}; }
    Error abandon(Error e) { return e; }

  private:
    const Object* members_;
    std::size_t i_ = 0;
  };

  class ArrayCursor {
  public:
    explicit ArrayCursor(const Array& elements) : elements_(&elements) {}
    Result<std::optional<HeldIn>> next();
    Result<void> close(std::size_t read);
    Error abandon(Error e) { return e; }

  private:
    const Array* elements_;
    std::size_t i_ = 0;
  };

  ObjectCursor object() const { return ObjectCursor(v_->as_object()); }
  ArrayCursor array() const { return ArrayCursor(v_->as_array()); }

private:
  const Value* v_;
};

// ---------------------------------------------------------------------------------------
// Member rules and field tables.

enum class Rule : std::uint8_t {
  required,              // absent: "missing field"; null: invalid type; always written
  optional,              // absent or null: absent; left out when absent
  nullable,              // absent or null: absent; written as null when absent
  defaulted,             // absent: the type's default; null: invalid type; always written
  defaulted_omit_empty,  // defaulted, and left out when empty
  memory,                // never read nor written; shown only in the text form
};

namespace detail {
template <class M>
struct member_pointer;
template <class R, class V>
struct member_pointer<V R::*> {
  using record = R;
  using value = V;
};
}  // namespace detail

template <auto Member, class Codec, Rule R>
struct Field {
  using codec = Codec;
  using record = typename detail::member_pointer<decltype(Member)>::record;
  using value_type = typename detail::member_pointer<decltype(Member)>::value;
  static constexpr Rule rule = R;
  static constexpr bool wire = R != Rule::memory;
  static constexpr bool may_be_absent = R == Rule::optional || R == Rule::nullable || R == Rule::memory;
  // The element may be left out at the end of the positional form.
  static constexpr bool may_end_array =
      R == Rule::optional || R == Rule::defaulted || R == Rule::defaulted_omit_empty || R == Rule::memory;
  static_assert(
      std::is_same_v<value_type,
                     std::conditional_t<may_be_absent, std::optional<typename Codec::type>, typename Codec::type>>,
      "the member's type must be the codec's type, in std::optional when it may be absent");

  std::string_view name;

  static value_type& of(record& r) { return r.*Member; }
  static const value_type& of(const record& r) { return r.*Member; }
};

// One line of a record's table: the member, its codec, its rule and its wire name.
template <auto Member, class Codec, Rule R = Rule::required>
constexpr Field<Member, Codec, R> field(std::string_view name) {
  return {name};
}

// Specialised once per record: `name` (as decode errors name it, "struct HelloInfo"),
// `fields` (a std::tuple of `field(...)` in declaration order) and, for a record that
// has no positional form, `array_form = false`.
template <class T>
struct RecordTraits;

// Specialised once per text-spelled enum: `names`, the wire names in declaration order,
// which are also the enumerators' order.
template <class E>
struct EnumTraits;

inline std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return i;
    }
  }
  return names.size();
}

namespace codec {

template <class T>
struct Record;

// Reads with codec C into `out`, which holds the type's default value: in place where the
// codec can (a record, a list or a text fills its target rather than making a value that
// is then moved there), else by moving the value read.
template <class C, class In>
Result<void> read_to(In in, typename C::type& out) {
  if constexpr (requires { C::read_into(in, out); }) {
    return C::read_into(in, out);
  } else {
    auto v = C::read(in);
    if (!v) {
      return fail(v.error());
    }
    out = std::move(*v);
    return {};
  }
}

// A value read by a codec that reads in place.
template <class C, class In>
Result<typename C::type> read_new(In in) {
  typename C::type out{};
  if (auto r = C::read_into(in, out); !r) {
    return fail(r.error());
  }
  return out;
}

struct Text {
  using type = std::string;
  static constexpr std::string_view expected = "a string";
  template <class In>
  static Result<void> read_into(In in, type& out) {
    auto s = in.string(expected);
    if (!s) {
      return fail(s.error());
    }
    out.assign(*s);
    return {};
  }
  template <class In>
  static Result<type> read(In in) {
    return read_new<Text>(in);
  }
  static void write(Writer& w, const type& v) { w.string(v); }
};

struct Bool {
  using type = bool;
  static constexpr std::string_view expected = "a boolean";
  template <class In>
  static Result<type> read(In in) {
    return in.boolean(expected);
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace detail {

template <class In>
Result<std::uint64_t> read_unsigned(In in, std::uint64_t max, std::string_view expected) {
  auto n = in.number(expected);
  if (!n) {
    return fail(n.error());
  }
  switch (n->cls) {
  case Number::Class::unsigned_integer:
    if (n->u > max) {
      return fail(in.placed(invalid_value(found::integer(n->u), expected)));
    }
    return n->u;
  case Number::Class::signed_integer: return fail(in.placed(invalid_value(found::integer(n->i), expected)));
  case Number::Class::floating: break;
  }
  return fail(in.placed(invalid_type(found::floating(n->f), expected)));
}

inline constexpr std::string_view u16_word = "u16";
inline constexpr std::string_view u32_word = "u32";
inline constexpr std::string_view u64_word = "u64";
inline constexpr std::string_view usize_word = "usize";

template <class Int, const std::string_view& Word>
struct Unsigned {
  using type = Int;
  static constexpr std::string_view expected = Word;
  template <class In>
  static Result<type> read(In in) {
    auto v = read_unsigned(in, std::numeric_limits<Int>::max(), expected);
    if (!v) {
      return fail(v.error());
    }
    return static_cast<Int>(*v);
  }
  static void write(Writer& w, type v) { w.unsigned_integer(v); }
};

}  // namespace detail

using U16 = detail::Unsigned<std::uint16_t, detail::u16_word>;
using U32 = detail::Unsigned<std::uint32_t, detail::u32_word>;
using U64 = detail::Unsigned<std::uint64_t, detail::u64_word>;
// A count of things: unsigned 64-bit, named after the machine-size type it is.
using Count = detail::Unsigned<std::uint64_t, detail::usize_word>;

struct I64 {
  using type = std::int64_t;
  static constexpr std::string_view expected = "i64";
  template <class In>
  static Result<type> read(In in) {
    auto n = in.number(expected);
    if (!n) {
      return fail(n.error());
    }
    switch (n->cls) {
    case Number::Class::unsigned_integer:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<type>::max())) {
        return fail(in.placed(invalid_value(found::integer(n->u), expected)));
      }
      return static_cast<type>(n->u);
    case Number::Class::signed_integer: return n->i;
    case Number::Class::floating: break;
    }
    return fail(in.placed(invalid_type(found::floating(n->f), expected)));
  }
  static void write(Writer& w, type v) { w.signed_integer(v); }
};

struct Uuid {
  using type = ipc::Uuid;
  static constexpr std::string_view expected = "a formatted UUID string";
  template <class In>
  static Result<type> read(In in) {
    auto s = in.string(expected);
    if (!s) {
      return fail(s.error());
    }
    auto u = type::parse(*s);
    if (!u) {
      return fail(in.placed(Error{"UUID parsing failed: " + u.error()}));
    }
    return *u;
  }
  static void write(Writer& w, const type& v) { w.string(v.to_string()); }
};

struct Time {
  using type = ipc::Time;
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  template <class In>
  static Result<type> read(In in) {
    auto s = in.string(expected);
    if (!s) {
      return fail(s.error());
    }
    auto t = type::parse_rfc3339(*s);
    if (!t) {
      return fail(in.placed(Error{t.error()}));
    }
    return *t;
  }
  static void write(Writer& w, const type& v) { w.string(v.to_rfc3339()); }
};

// A path is any JSON string; writing one whose bytes are not UTF-8 fails the whole text.
struct Path {
  using type = std::filesystem::path;
  static constexpr std::string_view expected = "path string";
  template <class In>
  static Result<type> read(In in) {
    auto s = in.string(expected);
    if (!s) {
      return fail(s.error());
    }
    return type(std::string(*s));
  }
  static void write(Writer& w, const type& v);
};

// Any JSON value, in the any form: objects' keys sorted and unique. Held as a tree, for
// the values that the program walks itself (page arguments, its own requests).
struct Any {
  using type = Value;
  static constexpr std::string_view expected = "any valid JSON value";
  template <class In>
  static Result<type> read(In in) {
    return in.any();
  }
  static void write(Writer& w, const type& v) { w.value(v); }
};

// Any JSON value in the same form, held as its written text: the free-form values of the
// daemon's records, which the program passes on rather than walks.
struct AnyText {
  using type = JsonText;
  static constexpr std::string_view expected = "any valid JSON value";
  template <class In>
  static Result<type> read(In in) {
    return in.json_text(false);
  }
  static void write(Writer& w, const type& v) { w.raw(v.text()); }
};

// A list of any values, held as the written text of the whole array, so that a long list
// of small values costs no more than its text.
struct AnyList {
  using type = JsonText;
  static constexpr std::string_view expected = "a sequence";
  template <class In>
  static Result<type> read(In in) {
    return in.json_text(true);
  }
  static void write(Writer& w, const type& v) { w.raw(v.text()); }
};

// Null reads as absent; an absent value is written as null.
template <class C>
struct Optional {
  using type = std::optional<typename C::type>;
  static constexpr std::string_view expected = C::expected;
  template <class In>
  static Result<type> read(In in) {
    auto n = in.null();
    if (!n) {
      return fail(n.error());
    }
    if (*n) {
      return type();
    }
    auto v = C::read(in);
    if (!v) {
      return fail(v.error());
    }
    return type(std::move(*v));
  }
  static void write(Writer& w, const type& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class C>
struct List {
  using type = std::vector<typename C::type>;
  static constexpr std::string_view expected = "a sequence";
  template <class In>
  static Result<void> read_into(In in, type& out) {
    auto shape = in.open(expected, false, true);
    if (!shape) {
      return fail(shape.error());
    }
    auto cursor = in.array();
    for (;;) {
      auto element = cursor.next();
      if (!element) {
        return fail(cursor.abandon(element.error()));
      }
      auto& next = *element;
      if (!next) {
        break;
      }
      if (auto r = read_to<C>(*next, out.emplace_back()); !r) {
        return fail(cursor.abandon(r.error()));
      }
    }
    if (auto c = cursor.close(out.size()); !c) {
      return fail(c.error());
    }
    return {};
  }
  template <class In>
  static Result<type> read(In in) {
    return read_new<List>(in);
  }
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& e : v) {
      C::write(w, e);
    }
    w.end_array();
  }
};

// An object of text keys; a repeated key keeps its last value, and the keys are written
// in ascending byte order.
template <class C>
struct Map {
  using type = std::map<std::string, typename C::type, std::less<>>;
  static constexpr std::string_view expected = "a map";
  template <class In>
  static Result<type> read(In in) {
    auto shape = in.open(expected, true, false);
    if (!shape) {
      return fail(shape.error());
    }
    auto cursor = in.object();
    type out;
    for (;;) {
      auto key = cursor.next_key();
      if (!key) {
        return fail(cursor.abandon(key.error()));
      }
      const auto& name = *key;
      if (!name) {
        break;
      }
      std::string k(*name);  // the view does not outlive the value's strings
      auto in_value = cursor.value();
      if (!in_value) {
        return fail(cursor.abandon(in_value.error()));
      }
      auto v = C::read(*in_value);
      if (!v) {
        return fail(cursor.abandon(v.error()));
      }
      out.insert_or_assign(std::move(k), std::move(*v));
    }
    if (auto c = cursor.close(); !c) {
      return fail(c.error());
    }
    return out;
  }
  static void write(Writer& w, const type& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      C::write(w, e);
    }
    w.end_object();
  }
};

template <class T>
struct Record {
  using type = T;
  using traits = RecordTraits<T>;
  using fields_type = std::remove_cvref_t<decltype(traits::fields)>;
  static constexpr std::string_view expected = traits::name;
  static constexpr std::size_t size = std::tuple_size_v<fields_type>;
  static_assert(size <= 64, "a record has at most 64 members");
  static constexpr bool array_form = [] {
    if constexpr (requires { traits::array_form; }) {
      return traits::array_form;
    } else {
      return true;
    }
  }();

  template <std::size_t I>
  using field_type = std::tuple_element_t<I, fields_type>;

  static constexpr std::array<std::string_view, size> names = []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::array<std::string_view, size>{std::get<Is>(traits::fields).name...};
  }(std::make_index_sequence<size>{});
  static constexpr std::array<Rule, size> rules = []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::array<Rule, size>{field_type<Is>::rule...};
  }(std::make_index_sequence<size>{});
  static constexpr std::size_t wire_count = [] {
    std::size_t n = 0;
    for (Rule r : rules) {
      n += r != Rule::memory;
    }
    return n;
  }();

  // "struct TokenUsage with 7 elements": what the positional form expects.
  static std::string count_text() {
    std::string s(traits::name);
    s += " with ";
    s += std::to_string(wire_count);
    s += wire_count == 1 ? " element" : " elements";
    return s;
  }

  // Reads into `rec`, a record of default values.
  template <class In>
  static Result<void> read_into(In in, T& rec) {
    auto shape = in.open(expected, true, array_form);
    if (!shape) {
      return fail(shape.error());
    }
    if (*shape == Shape::object) {
      return read_object(in.object(), rec);
    }
    return read_array(in.array(), rec);
  }
  template <class In>
  static Result<T> read(In in) {
    return read_new<Record>(in);
  }

  static void write(Writer& w, const T& rec) {
    w.begin_object();
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (write_field<Is>(w, rec), ...);
    }(std::make_index_sequence<size>{});
    w.end_object();
  }

private:
  // The member named `key`, or `size`. Members mostly come in declaration order, so the
  // one after the last is tried first.
  static std::size_t index_of(std::string_view key, std::size_t likely) {
    if (likely < size && rules[likely] != Rule::memory && names[likely] == key) {
      return likely;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (rules[i] != Rule::memory && names[i] == key) {
        return i;
      }
    }
    return size;
  }

  template <std::size_t I, class In>
  static Result<void> read_member(In in, T& rec) {
    using F = field_type<I>;
    auto& slot = F::of(rec);
    if constexpr (F::may_be_absent) {
      auto n = in.null();
      if (!n) {
        return fail(n.error());
      }
      if (*n) {
        slot.reset();
        return {};
      }
      return read_to<typename F::codec>(in, slot.emplace());
    } else {
      return read_to<typename F::codec>(in, slot);
    }
  }

  // The reader of each member by its index.
  template <class In>
  static constexpr auto member_readers = []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::array<Result<void> (*)(In, T&), size>{&read_member<Is, In>...};
  }(std::make_index_sequence<size>{});

  template <class In>
  static Result<void> read_member_at(std::size_t index, In in, T& rec) {
    return member_readers<In>[index](in, rec);
  }

  template <class Cursor>
  static Result<void> read_object(Cursor cursor, T& rec) {
    std::uint64_t seen = 0;
    std::size_t likely = 0;
    for (;;) {
      auto key = cursor.next_key();
      if (!key) {
        return fail(cursor.abandon(key.error()));
      }
      const auto& name = *key;
      if (!name) {
        break;
      }
      std::size_t index = index_of(*name, likely);
      if (index == size) {
        if (auto s = cursor.skip(); !s) {
          return fail(cursor.abandon(s.error()));
        }
        continue;
      }
      if (seen >> index & 1) {
        return fail(cursor.abandon(duplicate_field(names[index])));
      }
      seen |= std::uint64_t{1} << index;
      likely = index + 1;
      auto in = cursor.value();
      if (!in) {
        return fail(cursor.abandon(in.error()));
      }
      if (auto r = read_member_at(index, *in, rec); !r) {
        return fail(cursor.abandon(r.error()));
      }
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (rules[i] == Rule::required && !(seen >> i & 1)) {
        return fail(cursor.abandon(missing_field(names[i])));
      }
    }
    return cursor.close();
  }

  // One element of the positional form; false ends the reading (`r` holds why).
  template <std::size_t I, class Cursor>
  static bool read_element(Cursor& cursor, T& rec, std::size_t& read, Result<void>& r) {
    using F = field_type<I>;
    if constexpr (!F::wire) {
      return true;
    } else {
      auto element = cursor.next();
      if (!element) {
        r = fail(element.error());
        return false;
      }
      auto& next = *element;
      if (!next) {
        if constexpr (F::may_end_array) {
          return true;
        } else {
          // The member's place among the wire members, whatever the array held.
          constexpr std::size_t position = [] {
            std::size_t n = 0;
            for (std::size_t k = 0; k < I; ++k) {
              n += rules[k] != Rule::memory;
            }
            return n;
          }();
          r = fail(invalid_length(position, count_text()));
          return false;
        }
      }
      ++read;
      r = read_member<I>(*next, rec);
      return r.has_value();
    }
  }

  template <class Cursor>
  static Result<void> read_array(Cursor cursor, T& rec) {
    std::size_t read = 0;
    Result<void> r;
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (void)(read_element<Is>(cursor, rec, read, r) && ...);
    }(std::make_index_sequence<size>{});
    if (!r) {
      return fail(cursor.abandon(r.error()));
    }
    return cursor.close(read);
  }

  template <std::size_t I>
  static void write_field(Writer& w, const T& rec) {
    using F = field_type<I>;
    const auto& v = F::of(rec);
    constexpr std::string_view name = std::get<I>(traits::fields).name;
    if constexpr (F::rule == Rule::memory) {
      return;
    } else if constexpr (F::rule == Rule::optional) {
      if (v) {
        w.key(name);
        F::codec::write(w, *v);
      }
    } else if constexpr (F::rule == Rule::nullable) {
      w.key(name);
      if (v) {
        F::codec::write(w, *v);
      } else {
        w.null();
      }
    } else if constexpr (F::rule == Rule::defaulted_omit_empty) {
      if (!v.empty()) {
        w.key(name);
        F::codec::write(w, v);
      }
    } else {
      w.key(name);
      F::codec::write(w, v);
    }
  }
};

}  // namespace codec

// ---------------------------------------------------------------------------------------
// Enums. Written as the bare name; read from the name as a string, or from an object
// whose one member has the name as its key and the variant's data as its value.

// The data of a variant read from the text: none in the string form, the value after
// the colon in the object form.
class TextVariant {
public:
  TextVariant(TextIn in, bool has_data) : in_(in), has_data_(has_data) {}
  Result<void> unit() const {
    if (!has_data_) {
      return {};
    }
    return in_.unit();
  }
  template <class Rec>
  Result<Rec> fields() const {
    if (!has_data_) {
      return fail(invalid_type(found::unit_variant, "struct variant"));
    }
    // Held data names only the kind of value it found where the members should be.
    if (in_.buffered()) {
      int c = in_.reader().peek();
      if (c != '{' && c != '[') {
        return fail(in_.invalid_type_here("struct variant"));
      }
    }
    return codec::Record<Rec>::read(in_);
  }

private:
  TextIn in_;
  bool has_data_;
};

class HeldVariant {
public:
  explicit HeldVariant(const Value* data) : data_(data) {}
  Result<void> unit() const;
  template <class Rec>
  Result<Rec> fields() const {
    if (!data_) {
      return fail(invalid_type(found::unit_variant, "struct variant"));
    }
    if (!data_->is_object() && !data_->is_array()) {
      return fail(invalid_type(describe(*data_), "struct variant"));
    }
    return codec::Record<Rec>::read(HeldIn(*data_));
  }

private:
  const Value* data_;
};

// The number of members of the object whose '{' stands at the reader's place, which the
// reader leaves where it was; the object was checked whole before.
std::size_t count_members(Reader& r);

// Reads a variant name and hands its index and data to `visit`, which gives the result.
template <class R, class Visit>
Result<R> read_variant(TextIn in, std::span<const std::string_view> names, Visit&& visit) {
  Reader& r = in.reader();
  int c = r.peek();
  if (c == '"') {
    r.bump();
    auto name = r.string();
    if (!name) {
      return fail(name.error());
    }
    std::size_t index = find_name(names, *name);
    if (index == names.size()) {
      return fail(r.placed(unknown_variant(*name, names)));
    }
    return visit(index, TextVariant(in, false));
  }
  if (in.buffered()) {
    // Held data is a name or an object of exactly one member; the member count is known
    // before the name is looked at.
    if (c != '{') {
      return fail(in.invalid_type_here("string or map"));
    }
    if (count_members(r) != 1) {
      return fail(invalid_value(found::map, "map with a single key"));
    }
  } else if (c != '{') {
    return fail(r.error_at_peek(c < 0 ? "EOF while parsing a value" : "expected value"));
  }
  if (auto e = r.enter(); !e) {
    return fail(e.error());
  }
  r.bump();
  auto v = [&]() -> Result<R> {
    auto key = in.string("variant identifier");
    if (!key) {
      return fail(key.error());
    }
    std::size_t index = find_name(names, *key);
    if (index == names.size()) {
      return fail(r.placed(unknown_variant(*key, names)));
    }
    if (auto colon = r.colon(); !colon) {
      return fail(colon.error());
    }
    return visit(index, TextVariant(in, true));
  }();
  r.leave();
  if (!v) {
    return v;
  }
  c = r.peek();
  if (c != '}') {
    return fail(r.error_here(c < 0 ? "EOF while parsing an object" : "expected value"));
  }
  r.bump();
  return v;
}

template <class R, class Visit>
Result<R> read_variant(HeldIn in, std::span<const std::string_view> names, Visit&& visit) {
  const Value& v = in.value();
  std::string_view name;
  const Value* data = nullptr;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1) {
      return fail(invalid_value(found::map, "map with a single key"));
    }
    name = members[0].key;
    data = &members[0].value;
  } else {
    return fail(invalid_type(describe(v), "string or map"));
  }
  std::size_t index = find_name(names, name);
  if (index == names.size()) {
    return fail(unknown_variant(name, names));
  }
  return visit(index, HeldVariant(data));
}

namespace codec {

template <class E>
struct Enum {
  using type = E;
  static constexpr auto& names = EnumTraits<E>::names;
  static constexpr std::string_view expected = "string or map";

  template <class In>
  static Result<E> read(In in) {
    return read_variant<E>(in, names, [](std::size_t index, const auto& data) -> Result<E> {
      if (auto u = data.unit(); !u) {
        return fail(u.error());
      }
      return static_cast<E>(index);
    });
  }
  static void write(Writer& w, E v) { w.string(name(v)); }
  static std::string_view name(E v) { return names[static_cast<std::size_t>(v)]; }
};

}  // namespace codec

// ---------------------------------------------------------------------------------------
// Entry points.

// Decodes one whole JSON text straight with codec C; only white space may follow.
template <class C>
Result<typename C::type> decode_text(std::string_view text) {
  Reader reader(text);
  auto v = C::read(TextIn(reader));
  if (!v) {
    return v;
  }
  if (auto e = reader.end(); !e) {
    return fail(e.error());
  }
  return v;
}

namespace detail {

// Decodes daemon data that was checked whole (`Reader::check`) before its kind was known,
// by the rules of HeldMode::buffered. Errors carry no position.
template <class C>
Result<typename C::type> decode_buffered(std::string_view checked) {
  Reader reader(checked);
  auto v = C::read(TextIn(reader, true));
  if (!v) {
    return fail(Error{std::move(v.error().message)});
  }
  return v;
}

}  // namespace detail

// Decodes a held value with codec C; errors carry no position. Buffered data is read as
// the daemon's would be: from its text.
template <class C>
Result<typename C::type> decode_value(const Value& value, HeldMode mode = HeldMode::buffered) {
  if (mode == HeldMode::page) {
    return C::read(HeldIn(value));
  }
  std::string text;
  Writer(text).value(value);
  return detail::decode_buffered<C>(text);
}

// Writes one value with codec C as compact JSON, or gives the writer's one failure.
template <class C>
Result<std::string> encode(const typename C::type& value) {
  std::string out;
  Writer w(out);
  C::write(w, value);
  if (const auto& failed = w.failure()) {
    return fail(Error{*failed});
  }
  return out;
}

// Writes one member (the key, then the value with codec C) into an open object.
template <class C>
void write_member(Writer& w, std::string_view key, const typename C::type& value) {
  w.key(key);
  C::write(w, value);
}

// A text's bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace korvo::ipc
