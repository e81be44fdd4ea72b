// The transport's parts that need neither a run-time nor a webview: request frames, the
// request rules, answer heads and the UTF-8 splitting of streams.
#include "base/http_status.hpp"
#include "desktop_http/wire/api_request.hpp"
#include "desktop_http/wire/response_head.hpp"
#include "desktop_http/wire/rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvo::desktop_http {
namespace {

// Builds a request frame: a 4-byte big-endian length of the JSON, the JSON itself, then the body
// bytes. For example, a 300-byte JSON gives the prefix 00 00 01 2C.
std::string frame(std::string_view json, std::string_view body = "") {
  std::string out(4, '\0');
  auto n = static_cast<std::uint32_t>(json.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + std::string(json) + std::string(body);
}

TEST(RequestFrame, ReadsTheRequestAndItsBody) {
  // Spaces around the JSON are accepted, an unknown key with a nested value is skipped, repeated
  // header names are kept in order, timeoutMs takes the full unsigned 64-bit range, and the body
  // keeps its NUL and 0xff bytes.
  auto f = read_request_frame(
      frame(R"( {"id":"","url":"https://api.korvo.example/api/x?q=1","method":"POST","headers":[["A","1"],["A","2"]],)"
            R"("hasBody":true,"timeoutMs":18446744073709551615,"extra":{"deep":[1,{"x":null}]}} )",
            std::string("\x00\xff", 2)));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->request.id, "");
  EXPECT_EQ(f->request.url.href(), "https://api.korvo.example/api/x?q=1");
  EXPECT_EQ(f->request.method, "POST");
  EXPECT_EQ(f->request.headers, (HeaderList{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(f->request.timeout_ms, 18446744073709551615ull);
  EXPECT_EQ(f->body, std::string("\x00\xff", 2));

  // An empty body is a body; without "hasBody" the bytes after the JSON are ignored.
  f = read_request_frame(frame(R"({"id":"a","url":"https://h/api/","method":"GET","hasBody":true})"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "");
  // A null timeoutMs is the same as an absent one, and headers default to an empty list.
  f = read_request_frame(frame(R"({"id":"a","url":"https://h/api/","method":"GET","timeoutMs":null})", "junk"));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->body);
  EXPECT_FALSE(f->request.timeout_ms);
  EXPECT_TRUE(f->request.headers.empty());
}

TEST(RequestFrame, RefusesEveryMalformedFrame) {
  const std::string good = R"({"id":"a","url":"https://h/api/","method":"GET"})";
  std::string too_long = frame(good);
  // Raising the length's low byte by one makes the declared JSON run one byte past the end of the
  // frame.
  too_long[3] = static_cast<char>(too_long[3] + 1);
  for (const std::string& bytes : {
           // Refused in turn: fewer than 4 bytes, a length past the end, empty or blank JSON, a
           // missing id, a key in the wrong case, a duplicate key, a relative URL, headers that
           // are null or not pairs of strings, hasBody not a bool, timeoutMs that is not a
           // non-negative integer, broken JSON inside an unknown key, an array in place of an
           // object, and trailing text within the declared JSON length.
           std::string("\0\0\0", 3),
           too_long,
           frame(""),
           frame("  "),
           frame(R"({"url":"https://h/api/","method":"GET"})"),
           frame(R"({"ID":"a","url":"https://h/api/","method":"GET"})"),
           frame(R"({"id":"a","id":"b","url":"https://h/api/","method":"GET"})"),
           frame(R"({"id":"a","url":"/api/x","method":"GET"})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","headers":null})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","headers":[["a","b","c"]]})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","headers":[["a"]]})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","hasBody":null})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","hasBody":1})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","timeoutMs":2.5})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","timeoutMs":-1})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","timeoutMs":"5"})"),
           frame(R"({"id":"a","url":"https://h/api/","method":"GET","x":[}})"),
           frame(R"(["a","https://h/api/","GET"])"),
           frame(good + " x"),
       }) {
    EXPECT_FALSE(read_request_frame(bytes)) << bytes.substr(4);
  }
  // Surplus bytes after the JSON slice belong to the body, not to the JSON.
  EXPECT_TRUE(read_request_frame(frame(good) + "}"));
}

TEST(RequestFrame, TheJsonArrayFormHoldsBytesOnly) {
  // frame_bytes_of turns a JSON array of byte values into raw bytes; here 123 and 125 are the
  // bytes of "{}".
  auto bytes = frame_bytes_of(*ipc::parse("[0,0,0,2,123,125]"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\0\0\0\x02{}", 6));
  EXPECT_FALSE(read_request_frame(*bytes));  // "{}" has no id
  // Every element must be an integer from 0 to 255, and anything that is not an array is refused;
  // an empty array gives an empty string.
  for (auto text : {"[256]", "[-1]", "[1.5]", "[\"a\"]", "null", "{}", "\"abc\"", "3"}) {
    EXPECT_FALSE(frame_bytes_of(*ipc::parse(text))) << text;
  }
  EXPECT_EQ(frame_bytes_of(*ipc::parse("[]")), "");
}

TEST(RequestRules, Methods) {
  // The allowed set is exact and uppercase only. A lowercase "get" is a well-formed token that is
  // not allowed, which is a separate error from a malformed method.
  for (auto m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    EXPECT_FALSE(method_refusal(m)) << m;
  }
  for (auto m : {"get", "TRACE", "CONNECT", "X-CUSTOM!"}) {
    EXPECT_EQ(method_refusal(m), "HTTP method is not allowed") << m;
  }
  // Malformed methods: empty, or containing a space, a control byte, non-ASCII bytes or ':'.
  for (auto m : {"", "GE T", "GET\n", "G\xc3\xa9T", "A:B"}) {
    EXPECT_EQ(method_refusal(m), "invalid HTTP method") << m;
  }
}

TEST(RequestRules, PageHeadersAreFilteredInOrder) {
  // Names are lowercased and the survivors keep their order. Cookie, Host, Origin, Referer,
  // Connection, Content-Length, Transfer-Encoding, Sec-Fetch-Mode and Proxy-Authorization are
  // dropped before their values are checked, so Cookie's newline raises no error. Tab and
  // non-ASCII bytes are allowed in request values.
  auto out = filter_page_headers({{"Accept", "a"},
                                  {"Cookie", "x\n"},
                                  {"HOST", "h"},
                                  {"Origin", "o"},
                                  {"Referer", "r"},
                                  {"Connection", "close"},
                                  {"Content-Length", "5"},
                                  {"Transfer-Encoding", "chunked"},
                                  {"Sec-Fetch-Mode", "cors"},
                                  {"Proxy-Authorization", "p"},
                                  {"accept", "b"},
                                  {"X-Tab", "a\tb"},
                                  {"X-Utf8", "caf\xc3\xa9"},
                                  {"Authorization", "Bearer t"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (HeaderList{{"accept", "a"},
                              {"accept", "b"},
                              {"x-tab", "a\tb"},
                              {"x-utf8", "caf\xc3\xa9"},
                              {"authorization", "Bearer t"}}));
  // Empty names and names with a space are refused with an error rather than skipped.
  EXPECT_EQ(filter_page_headers({{"", "x"}}).error(), "invalid header name");
  EXPECT_EQ(filter_page_headers({{"a b", "x"}}).error(), "invalid header name");
  // The first bad pair decides.
  EXPECT_EQ(filter_page_headers({{"x", "a\rb"}, {"bad name", "x"}}).error(), "invalid header value");
  // Control bytes, DEL and bare line breaks make the whole list fail.
  for (auto v : {"\x01", "\x7f", "a\nb"}) {
    EXPECT_EQ(filter_page_headers({{"x", v}}).error(), "invalid header value");
  }
}

TEST(ResponseHead, GroupsByNameAndHidesSessionCookies) {
  // Headers are grouped by name, in the order each name first appears, and set-cookie and
  // set-cookie2 are removed. Unlike the request filter, a value with non-ASCII or control bytes
  // (other than tab) drops only that header instead of failing.
  auto head = response_head(200, {{"content-type", "text/plain"},
                                  {"set-cookie", "sid=1; HttpOnly"},
                                  {"x-a", "1"},
                                  {"content-type", "again"},
                                  {"set-cookie2", "old=1"},
                                  {"x-bad", "caf\xc3\xa9"},
                                  {"x-a", "2"},
                                  {"x-ctl", "a\x01"},
                                  {"x-tab", "a\tb"}});
  EXPECT_EQ(head.status_text, "OK");
  EXPECT_EQ(
      head.headers,
      (HeaderList{
          {"content-type", "text/plain"}, {"content-type", "again"}, {"x-a", "1"}, {"x-a", "2"}, {"x-tab", "a\tb"}}));
  // In the JSON the tab is escaped as \t, and an empty header list is written as [].
  EXPECT_EQ(head_json(head),
            R"({"status":200,"statusText":"OK","headers":[["content-type","text/plain"],["content-type","again"],)"
            R"(["x-a","1"],["x-a","2"],["x-tab","a\tb"]]})");
  EXPECT_EQ(head_json(response_head(204, {})), R"({"status":204,"statusText":"No Content","headers":[]})");
}

TEST(ResponseHead, StatusTexts) {
  struct Case {
    std::uint16_t status;
    std::string_view text;
  };
  // Codes without a known reason phrase, including 0, give an empty text.
  for (auto c : std::initializer_list<Case>{{203, "Non Authoritative Information"},
                                            {413, "Payload Too Large"},
                                            {418, "I'm a teapot"},
                                            {422, "Unprocessable Entity"},
                                            {511, "Network Authentication Required"},
                                            {299, ""},
                                            {306, ""},
                                            {0, ""}}) {
    EXPECT_EQ(base::status_text(c.status), c.text) << c.status;
  }
}

TEST(StreamEvents, Serialize) {
  // The head event writes the status, text and headers at the same level as "type".
  ApiStreamEvent head{ApiStreamEvent::Type::head, response_head(500, {{"x", "1"}}), {}};
  EXPECT_EQ(head.serialize(),
            R"({"type":"head","status":500,"statusText":"Internal Server Error","headers":[["x","1"]]})");
  // A data event escapes the quote and the newline but writes non-ASCII bytes unescaped.
  EXPECT_EQ((ApiStreamEvent{ApiStreamEvent::Type::data, {}, "a\"\n\u00e9"}).serialize(),
            "{\"type\":\"data\",\"text\":\"a\\\"\\n\u00e9\"}");
  // A default-built event is the end event.
  EXPECT_EQ((ApiStreamEvent{}).serialize(), R"({"type":"end"})");
}

TEST(StreamText, CharactersCutBetweenPiecesTravelWhole) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;  // one per piece; "!" marks the failure
  };
  // Each push returns the bytes that form whole characters and holds back an unfinished tail for
  // the next push, so a character cut between pieces comes out whole in the later text. Invalid
  // sequences make the push fail. In the last case the trailing unfinished sequence is only held
  // back, not refused.
  for (const auto& c : std::vector<Case>{
           {{"hi\xc3", "\xa9!"}, {"hi", "\xc3\xa9!"}},
           {{"\xe2", "\x82", "\xac"}, {"", "", "\xe2\x82\xac"}},
           {{"\xf0\x9f", "\x98\x80x"}, {"", "\xf0\x9f\x98\x80x"}},
           {{"ok",
             "a\xff"
             "b"},
            {"ok", "!"}},
           {{"\xc0\x80"}, {"!"}},
           {{"\xed\xa0\x80"}, {"!"}},
           {{"a\xe2\x28"}, {"!"}},
           {{"\xff"}, {"!"}},
           {{"end\xe2\x82"}, {"end"}},
       }) {
    Utf8Pieces split;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      auto text = split.push(c.pieces[i]);
      // After the first expected failure the loop stops, so no later push is checked.
      if (c.texts[i] == "!") {
        EXPECT_FALSE(text) << i;
        break;
      }
      ASSERT_TRUE(text) << i;
      EXPECT_EQ(*text, c.texts[i]) << i;
    }
  }
}

}  // namespace
}  // namespace korvo::desktop_http
