/*
 * Builds the head of a service answer for the page and writes it, and the events of a streamed
 * answer, as JSON through ipc::Writer. response_head regroups the header pairs and filters them.
 * head_json and ApiStreamEvent::serialize share write_head_members, so a head has the same members
 * in both. Utf8Pieces holds back the bytes of a cut character, so each data event carries whole
 * UTF-8 text.
 */
#include "desktop_http/wire/response_head.hpp"

#include "base/http_status.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <utility>

namespace korvo::desktop_http {
// Names are collected in order of first appearance, then each name's pairs are copied in their
// original order: a:1, b:2, a:3 becomes a:1, a:3, b:2. The Set-Cookie test compares exactly, so it
// relies on lower-case names.
ApiResponseHead response_head(std::uint16_t status, const HeaderList& fields) {
  ApiResponseHead head{status, std::string(base::status_text(status)), {}};
  std::vector<std::string_view> names;
  for (const auto& [name, value] : fields) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  for (auto name : names) {
    if (name == "set-cookie" || name == "set-cookie2") {
      continue;
    }
    for (const auto& [n, value] : fields) {
      if (n == name && base::visible_ascii(value)) {
        head.headers.emplace_back(n, value);
      }
    }
  }
  return head;
}

// Writes only the key and the array; the caller must have an object open.
void serialize_headers(ipc::Writer& w, const HeaderList& headers) {
  w.key("headers");
  w.begin_array();
  for (const auto& [name, value] : headers) {
    w.begin_array();
    w.string(name);
    w.string(value);
    w.end_array();
  }
  w.end_array();
}

namespace {
void write_head_members(ipc::Writer& w, const ApiResponseHead& head) {
  w.key("status");
  w.unsigned_integer(head.status);
  w.key("statusText");
  w.string(head.status_text);
  serialize_headers(w, head.headers);
}
}  // namespace

std::string head_json(const ApiResponseHead& head) {
  std::string out;
  ipc::Writer w(out);
  w.begin_object();
  write_head_members(w, head);
  w.end_object();
  return out;
}

std::string ApiStreamEvent::serialize() const {
  std::string out;
  ipc::Writer w(out);
  w.begin_object();
  w.key("type");
  switch (type) {
  case Type::head:
    w.string("head");
    write_head_members(w, head);
    break;
  case Type::data:
    w.string("data");
    w.key("text");
    w.string(text);
    break;
  case Type::end: w.string("end"); break;
  }
  w.end_object();
  return out;
}

// Walks the held bytes over ASCII and valid sequences. It stops early only when a lead byte
// 0xC2..0xF4 starts an invalid step that reaches the end of the held bytes, treating that as a cut
// character. Everything before that point is returned and erased; the rest waits. On a fault
// nothing is erased.
std::expected<std::string, Utf8Pieces::Fault> Utf8Pieces::push(std::string_view piece) {
  held_.append(piece);
  std::string_view bytes = held_;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    auto step = base::utf8_step(bytes, i);
    if (step.valid) {
      i += step.length;
      continue;
    }
    // The start of a character whose remaining bytes have not come yet.
    bool lead = b >= 0xC2 && b <= 0xF4;
    if (lead && i + step.length == bytes.size()) {
      break;
    }
    return std::unexpected(Fault::not_utf8);
  }
  std::string text = held_.substr(0, i);
  held_.erase(0, i);
  return text;
}

}  // namespace korvo::desktop_http
