// The head of a service answer as the page sees it, and the messages of a streamed
// answer. No Asio and no GTK here.
#pragma once

#include "desktop_http/wire/api_request.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvo::desktop_http {

struct ApiResponseHead {
  std::uint16_t status = 0;
  std::string status_text;
  HeaderList headers;
};

// The head of an answer with this status and these header fields (names in lower case,
// in the order they came): pairs grouped by name in the order of each name's first
// appearance; values that are not visible ASCII left out; and no Set-Cookie or
// Set-Cookie2 at all, since the session cookies, HttpOnly ones included, are for the
// webview's store and never for the page's scripts.
ApiResponseHead response_head(std::uint16_t status, const HeaderList& fields);

// Writes the member "headers" of the object being written: [[name, value], ...].
void serialize_headers(ipc::Writer& w, const HeaderList& headers);

// {"status":...,"statusText":...,"headers":[...]}
std::string head_json(const ApiResponseHead& head);

// The messages of a streamed answer.
struct ApiStreamEvent {
  enum class Type { head, data, end };
  Type type = Type::end;
  ApiResponseHead head;  // Type::head
  std::string text;      // Type::data
  // {"type":"head","status":...}, {"type":"data","text":...} or {"type":"end"}.
  std::string serialize() const;
};

// Splits a streamed body into UTF-8 text as its pieces come: a character cut between
// two pieces is held back (at most 3 bytes) and goes whole with the later piece.
class Utf8Pieces {
public:
  enum class Fault { not_utf8 };
  // The text that `piece` completes (possibly empty); a fault when the bytes so far can
  // never be UTF-8.
  std::expected<std::string, Fault> push(std::string_view piece);

private:
  std::string held_;
};

}  // namespace korvo::desktop_http
