#include "desktop_http/wire/response_head.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <utility>

namespace korvo::desktop_http {
namespace {

constexpr std::pair<std::uint16_t, std::string_view> reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

}  // namespace

std::string_view status_text(std::uint16_t status) {
  for (const auto& [code, phrase] : reason_phrases) {
    if (code == status) {
      return phrase;
    }
  }
  return "";
}

ApiResponseHead response_head(std::uint16_t status, const HeaderList& fields) {
  ApiResponseHead head{status, std::string(status_text(status)), {}};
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
      if (n == name && visible_ascii(value)) {
        head.headers.emplace_back(n, value);
      }
    }
  }
  return head;
}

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
    case Type::end:
      w.string("end");
      break;
  }
  w.end_object();
  return out;
}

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
