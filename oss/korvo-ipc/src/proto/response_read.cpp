// Decoding an answer line. When "result" comes before "data" (the daemon's own order)
// and in the array form, the data is decoded straight from the line; when "data" comes
// first it is checked whole and read again from the line once the kind is known, by the
// rules of held data. Both go through the kind's one codec.
#include <array>

#include "korvo/ipc/response.hpp"

namespace korvo::ipc {
namespace {

constexpr std::string_view envelope_name = "adjacently tagged enum Response";
constexpr std::size_t kind_count = std::tuple_size_v<ResponseCodecs>;
using KindCodec = codec::Enum<ResponseKind>;

// A decoded answer is moved as few times as it can be: moving a large one (a hello's
// data) costs a good part of its decoding. So the data is decoded in place in the value
// given back, and each step below gives back one named value that g++ then builds in its
// caller's place, failures included.
template <std::size_t I>
Result<Response> read_kind_data(TextIn in) {
  Result<Response> response(Response::make<static_cast<ResponseKind>(I)>());
  if (auto r = codec::read_to<std::tuple_element_t<I, ResponseCodecs>>(in, std::get<I>(response->data())); !r) {
    response = fail(r.error());
  }
  return response;
}

constexpr auto data_readers = []<std::size_t... Is>(std::index_sequence<Is...>) {
  return std::array<Result<Response> (*)(TextIn), kind_count>{&read_kind_data<Is>...};
}(std::make_index_sequence<kind_count>{});

Result<Response> read_data(ResponseKind kind, TextIn in) { return data_readers[static_cast<std::size_t>(kind)](in); }

// The kind named by the first element of the array form: a string only.
Result<ResponseKind> match_variant_name(TextIn in) {
  auto name = in.string("variant identifier");
  if (!name) {
    return fail(name.error());
  }
  const auto& names = EnumTraits<ResponseKind>::names;
  std::size_t index = find_name(names, *name);
  if (index == names.size()) {
    return fail(in.placed(unknown_variant(*name, names)));
  }
  return static_cast<ResponseKind>(index);
}

enum class Member : std::uint8_t { result, data, end };

// Reads on to the next member named "result" or "data", skipping the values of others.
Result<Member> next_member(TextIn::ObjectCursor& cursor) {
  for (;;) {
    auto key = cursor.next_key();
    if (!key) {
      return fail(key.error());
    }
    const auto& name = *key;
    if (!name) {
      return Member::end;
    }
    if (*name == "result") {
      return Member::result;
    }
    if (*name == "data") {
      return Member::data;
    }
    if (auto skipped = cursor.skip(); !skipped) {
      return fail(skipped.error());
    }
  }
}

// The kind in a "result" value: its name, or an object of the name and null.
Result<ResponseKind> read_result(TextIn::ObjectCursor& cursor) {
  auto in = cursor.value();
  if (!in) {
    return fail(in.error());
  }
  return KindCodec::read(*in);
}

// The data of a kind read already, decoded from the cursor's next value.
Result<Response> read_data_here(TextIn::ObjectCursor& cursor, ResponseKind kind) {
  auto in = cursor.value();
  Result<Response> response = in ? read_data(kind, *in) : fail(in.error());
  if (!response) {
    response = fail(cursor.abandon(response.error()));
  }
  return response;
}

// Each of the two ends the cursor on failure; its errors carry their place.
Result<Response> read_result_first(TextIn::ObjectCursor& cursor) {
  auto kind = read_result(cursor);
  if (!kind) {
    return fail(cursor.abandon(kind.error()));
  }
  auto next = next_member(cursor);
  if (!next) {
    return fail(cursor.abandon(next.error()));
  }
  switch (*next) {
  case Member::end:
    if (*kind == ResponseKind::ack) {
      return Response::make<ResponseKind::ack>();
    }
    return fail(cursor.abandon(missing_field("data")));
  case Member::result: return fail(cursor.abandon(duplicate_field("result")));
  case Member::data: break;
  }
  return read_data_here(cursor, *kind);
}

Result<Response> read_data_first(TextIn::ObjectCursor& cursor) {
  auto in = cursor.value();
  if (!in) {
    return fail(cursor.abandon(in.error()));
  }
  // The data is checked whole now, as if it were decoded, and held as its place in the
  // line; it is read again once the kind is known.
  Reader& reader = in->reader();
  reader.peek();
  const std::size_t start = reader.offset();
  if (auto checked = reader.check(); !checked) {
    return fail(cursor.abandon(checked.error()));
  }
  std::string_view held = reader.text().substr(start, reader.offset() - start);
  auto next = next_member(cursor);
  if (!next) {
    return fail(cursor.abandon(next.error()));
  }
  switch (*next) {
  case Member::end: return fail(cursor.abandon(missing_field("result")));
  case Member::data: return fail(cursor.abandon(duplicate_field("data")));
  case Member::result: break;
  }
  auto kind = read_result(cursor);
  if (!kind) {
    return fail(cursor.abandon(kind.error()));
  }
  // The held data's errors have no place of their own: they take the one after the
  // "result" value (and the object's closing brace, when it follows).
  auto response = Response::read_buffered_data(*kind, held);
  if (!response) {
    return fail(cursor.abandon(response.error()));
  }
  return response;
}

// What follows the two members: the object's end, and nothing else.
Result<void> close_object(TextIn::ObjectCursor& cursor) {
  auto rest = next_member(cursor);
  if (!rest) {
    return fail(cursor.abandon(rest.error()));
  }
  if (*rest != Member::end) {
    return fail(cursor.abandon(duplicate_field(*rest == Member::result ? "result" : "data")));
  }
  return cursor.close();
}

Result<Response> read_object(TextIn::ObjectCursor cursor) {
  auto first = next_member(cursor);
  Result<Response> response = !first                     ? fail(cursor.abandon(first.error()))
                              : *first == Member::end    ? fail(cursor.abandon(missing_field("result")))
                              : *first == Member::result ? read_result_first(cursor)
                                                         : read_data_first(cursor);
  if (response) {
    if (auto closed = close_object(cursor); !closed) {
      response = fail(closed.error());
    }
  }
  return response;
}

Result<Response> read_array(TextIn::ArrayCursor cursor) {
  auto first = cursor.next();
  if (!first) {
    return fail(cursor.abandon(first.error()));
  }
  auto& named = *first;
  if (!named) {
    return fail(cursor.abandon(invalid_length(0, envelope_name)));
  }
  auto kind = match_variant_name(*named);
  if (!kind) {
    return fail(cursor.abandon(kind.error()));
  }
  auto second = cursor.next();
  if (!second) {
    return fail(cursor.abandon(second.error()));
  }
  auto& data = *second;
  if (!data) {
    return fail(cursor.abandon(invalid_length(1, envelope_name)));
  }
  auto response = read_data(*kind, *data);
  if (!response) {
    return fail(cursor.abandon(response.error()));
  }
  if (auto closed = cursor.close(2); !closed) {
    return fail(closed.error());
  }
  return response;
}

}  // namespace

Result<Response> Response::from_json(std::string_view line) {
  Reader reader(line);
  TextIn in(reader);
  auto shape = in.open(envelope_name, true, true);
  Result<Response> response = !shape                    ? fail(shape.error())
                              : *shape == Shape::object ? read_object(in.object())
                                                        : read_array(in.array());
  if (response) {
    if (auto end = reader.end(); !end) {
      response = fail(end.error());
    }
  }
  return response;
}

Result<Response> Response::read_buffered_data(ResponseKind kind, std::string_view data) {
  Reader reader(data);
  auto response = read_data(kind, TextIn(reader, true));
  if (!response) {
    return fail(Error{std::move(response.error().message)});
  }
  return response;
}

}  // namespace korvo::ipc
