// An answer written again: as JSON for the page, and as its one-line text form.
#include <type_traits>

#include "korvo/ipc/response.hpp"

namespace korvo::ipc {
namespace {

// One codec per response kind; this bounds the indices that with_kind tries.
constexpr std::size_t kind_count = std::tuple_size_v<ResponseCodecs>;

// Calls `f` with the kind index as a constant.
template <class F>
void with_kind(std::size_t index, F&& f) {
  // The || fold stops at the first Is equal to index, so f runs at most once. An index outside the
  // range calls nothing.
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (void)((index == Is && (f(std::integral_constant<std::size_t, Is>{}), true)) || ...);
  }(std::make_index_sequence<kind_count>{});
}

template <class C>
constexpr bool shows_as_struct = false;
// Only Record codecs whose type is a struct variant count.
template <class T>
constexpr bool shows_as_struct<codec::Record<T>> = is_struct_variant<T>;

}  // namespace

// Writes "result" with the kind's name, then "data" through the kind's codec, except for Ack,
// which has no data member. Writer failures come back as an error instead of the partial text.
Result<std::string> Response::to_json() const {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("result");
  w.string(name());
  with_kind(data_.index(), [&](auto index) {
    using C = std::tuple_element_t<index, ResponseCodecs>;
    if constexpr (!std::is_same_v<C, codec::Ack>) {
      w.key("data");
      C::write(w, std::get<index>(data_));
    }
  });
  w.end_object();
  if (const auto& failed = w.failure()) {
    return fail(Error{*failed});
  }
  return out;
}

// Ack shows only its name. Struct variants are written wholly by their TextForm, and every other
// kind as Name(content).
void Response::append_text_form(std::string& out) const {
  with_kind(data_.index(), [&](auto index) {
    using C = std::tuple_element_t<index, ResponseCodecs>;
    if constexpr (std::is_same_v<C, codec::Ack>) {
      append_variant_name(out, name());
    } else if constexpr (shows_as_struct<C>) {
      TextForm<C>::append(out, std::get<index>(data_));
    } else {
      append_variant_name(out, name());
      out += '(';
      TextForm<C>::append(out, std::get<index>(data_));
      out += ')';
    }
  });
}

std::string Response::text_form() const {
  std::string out;
  append_text_form(out);
  return out;
}

}  // namespace korvo::ipc
