// The page's description of one API request and the byte frame that carries it to
// `desktop_api_request`. No Asio and no GTK here, so the frame reader can be fuzzed.
#pragma once

#include "url/url.hpp"

#include "korvo/ipc/codecs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::desktop_http {

// [name, value] pairs in order, repeats kept.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
  std::string id;  // only for cancelling; never sent
  url::Url url;
  std::string method;
  HeaderList headers;
  bool has_body = false;
  std::optional<std::uint64_t> timeout_ms;
};

inline constexpr std::string_view invalid_frame_text = "invalid API request frame";

// A request frame read: the request and, when it says it has one, its body.
struct RequestFrame {
  ApiRequest request;
  std::optional<std::string> body;
};

// Reads a frame: a 32-bit big-endian length N, N bytes of the request's JSON object
// (white space around it allowed), then the body. None for any fault of it.
std::optional<RequestFrame> read_request_frame(std::string_view bytes);

// The bytes of a frame that the page sent as a JSON array of integers 0 to 255; none for
// any other JSON value.
std::optional<std::string> frame_bytes_of(const ipc::Value& json);

namespace codec {

// A JSON string holding an absolute URL.
struct AbsoluteUrl {
  using type = url::Url;
  static constexpr std::string_view expected = "an absolute URL";
  template <class In>
  static ipc::Result<type> read(In in) {
    auto s = in.string(expected);
    if (!s) {
      return ipc::fail(s.error());
    }
    auto parsed = url::Url::parse(*s);
    if (!parsed) {
      return ipc::fail(in.placed(ipc::invalid_value(ipc::found::string(*s), parsed.error().message())));
    }
    return *std::move(parsed);
  }
  static void write(ipc::Writer& w, const type& v) { w.string(v.href()); }
};

// A JSON array of exactly two strings, [name, value].
struct HeaderPair {
  using type = std::pair<std::string, std::string>;
  static constexpr std::string_view expected = "a tuple of size 2";
  template <class In>
  static ipc::Result<type> read(In in) {
    auto shape = in.open(expected, false, true);
    if (!shape) {
      return ipc::fail(shape.error());
    }
    auto cursor = in.array();
    std::string parts[2];
    for (std::size_t i = 0; i < 2; ++i) {
      auto element = cursor.next();
      if (!element) {
        return ipc::fail(cursor.abandon(element.error()));
      }
      auto& value = *element;
      if (!value) {
        return ipc::fail(cursor.abandon(ipc::invalid_length(i, expected)));
      }
      auto text = ipc::codec::Text::read(*value);
      if (!text) {
        return ipc::fail(cursor.abandon(text.error()));
      }
      parts[i] = std::move(*text);
    }
    if (auto c = cursor.close(2); !c) {
      return ipc::fail(c.error());
    }
    return type(std::move(parts[0]), std::move(parts[1]));
  }
  static void write(ipc::Writer& w, const type& v) {
    w.begin_array();
    w.string(v.first);
    w.string(v.second);
    w.end_array();
  }
};

}  // namespace codec
}  // namespace korvo::desktop_http

namespace korvo::ipc {

// The page's keys, matched exactly; only the object form.
template <>
struct RecordTraits<desktop_http::ApiRequest> {
  using R = desktop_http::ApiRequest;
  static constexpr std::string_view name = "struct ApiRequest";
  static constexpr bool array_form = false;
  static constexpr std::tuple fields{
      field<&R::id, codec::Text>("id"),
      field<&R::url, desktop_http::codec::AbsoluteUrl>("url"),
      field<&R::method, codec::Text>("method"),
      field<&R::headers, codec::List<desktop_http::codec::HeaderPair>, Rule::defaulted>("headers"),
      field<&R::has_body, codec::Bool, Rule::defaulted>("hasBody"),
      field<&R::timeout_ms, codec::U64, Rule::optional>("timeoutMs"),
  };
};

}  // namespace korvo::ipc
