// The one-line text form of records, enums and values, which error messages quote when
// the daemon answers with something the caller did not wait for ("unexpected answer
// from the Korvo daemon: {}"). It is generated from the same codecs and field tables as
// the JSON forms, so a record shows every member of its table, in table order, memory-only
// members included. Nothing reads it back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "korvo/ipc/codecs.hpp"
#include "korvo/ipc/records.hpp"

namespace korvo::ipc {

// The name a wire name shows in the text form: each underscore-separated word
// capitalised, the underscores dropped ("awaiting_reauth" shows as AwaitingReauth).
void append_variant_name(std::string& out, std::string_view wire_name);

// An any value held as a tree, shown as its written form is (append_text_form of a
// JsonView): Null, Bool(true), Number(1.0), String("x"), Array [...], Object {"key": ...},
// members in ascending byte order of their keys.
void append_text_form(std::string& out, const Value& value);
std::string text_form(const Value& value);

namespace codec {

// A text that must not reach a message: its JSON forms are those of Text, its text form
// hides it.
struct SecretText : Text {};

}  // namespace codec

// How the value of one codec shows. Specialised per codec below.
template <class C>
struct TextForm;

template <>
struct TextForm<codec::Text> {
  static void append(std::string& out, const std::string& v) { append_quoted(out, v); }
};

template <>
struct TextForm<codec::SecretText> {
  static void append(std::string& out, const std::string&) { out += "\"<redacted>\""; }
};

template <>
struct TextForm<codec::Path> {
  static void append(std::string& out, const std::filesystem::path& v) { append_quoted(out, v.native()); }
};

template <>
struct TextForm<codec::Bool> {
  static void append(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class Int, const std::string_view& Word>
struct TextForm<codec::detail::Unsigned<Int, Word>> {
  static void append(std::string& out, Int v) { out += std::to_string(v); }
};

template <>
struct TextForm<codec::I64> {
  static void append(std::string& out, std::int64_t v) { out += std::to_string(v); }
};

template <>
struct TextForm<codec::Uuid> {
  static void append(std::string& out, const Uuid& v) { v.append_to(out); }
};

template <>
struct TextForm<codec::Time> {
  static void append(std::string& out, const Time& v) { v.append_rfc3339(out); }
};

template <>
struct TextForm<codec::Any> {
  static void append(std::string& out, const Value& v) { append_text_form(out, v); }
};

template <>
struct TextForm<codec::AnyText> {
  static void append(std::string& out, const JsonText& v) { append_text_form(out, v.view()); }
};

// A list of any values shows as a list, each element by its JSON kind.
template <>
struct TextForm<codec::AnyList> {
  static void append(std::string& out, const JsonText& v) {
    out += '[';
    bool first = true;
    for (JsonView element : v.view().elements()) {
      if (!first) {
        out += ", ";
      }
      first = false;
      append_text_form(out, element);
    }
    out += ']';
  }
};

// A value that may be absent: None, or Some(...).
template <class C>
void append_maybe(std::string& out, const std::optional<typename C::type>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  TextForm<C>::append(out, *v);
  out += ')';
}

template <class C>
struct TextForm<codec::List<C>> {
  static void append(std::string& out, const typename codec::List<C>::type& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      TextForm<C>::append(out, v[i]);
    }
    out += ']';
  }
};

template <class E>
struct TextForm<codec::Enum<E>> {
  static void append(std::string& out, E v) { append_variant_name(out, codec::Enum<E>::name(v)); }
};

// The name a record shows: the last word of its name in decode errors, after the enum's
// name for a struct variant ("struct HelloInfo" shows as HelloInfo, "struct variant
// ApprovalStatus::Resolved" as Resolved).
constexpr std::string_view record_text_name(std::string_view error_name) {
  std::string_view name = error_name.substr(error_name.rfind(' ') + 1);
  std::size_t scope = name.rfind("::");
  return scope == std::string_view::npos ? name : name.substr(scope + 2);
}

// A struct variant (the members of an answer kind, a resolved approval) shows as a record
// under its variant's name, with no wrapping around it.
template <class T>
constexpr bool is_struct_variant = RecordTraits<T>::name.starts_with("struct variant ");

// Name { member: value, ... }, every member of the table in its order.
template <class T>
struct TextForm<codec::Record<T>> {
  using R = codec::Record<T>;
  static constexpr std::string_view name = record_text_name(RecordTraits<T>::name);

  static void append(std::string& out, const T& rec) {
    out += name;
    out += " { ";
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (append_member<Is>(out, rec), ...);
    }(std::make_index_sequence<R::size>{});
    out += " }";
  }

private:
  template <std::size_t I>
  static void append_member(std::string& out, const T& rec) {
    using F = typename R::template field_type<I>;
    if constexpr (I > 0) {
      out += ", ";
    }
    out += R::names[I];
    out += ": ";
    if constexpr (F::may_be_absent) {
      append_maybe<typename F::codec>(out, F::of(rec));
    } else {
      TextForm<typename F::codec>::append(out, F::of(rec));
    }
  }
};

// Pending, Expired, or Resolved { decision: ..., source: ..., decided_at: ... }.
template <>
struct TextForm<codec::ApprovalStatusCodec> {
  static void append(std::string& out, const ApprovalStatus& v) {
    if (v.state == ApprovalStatus::State::resolved) {
      TextForm<codec::Record<ApprovalResolution>>::append(out, v.resolution);
      return;
    }
    append_variant_name(out, codec::ApprovalStatusCodec::names[static_cast<std::size_t>(v.state)]);
  }
};

// The text form of a record that has a field table.
template <class T>
  requires requires { RecordTraits<T>::fields; }
std::string text_form(const T& record) {
  std::string out;
  TextForm<codec::Record<T>>::append(out, record);
  return out;
}

}  // namespace korvo::ipc
