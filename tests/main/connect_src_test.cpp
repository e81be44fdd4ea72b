/*
 * Tests of extend_connect_src, which splits a whitespace-separated setting into sources, checks
 * each one against the API origin and appends them to the connect-src directive of a context's CSP
 * map. Each test builds a context with policy() and runs the call with one fixed API base and
 * origin. It then reads the directive back in the form it was given, either one string or a list.
 * Refusals are compared as full texts. The later tests check that a refusal, or a policy that is
 * not a map, leaves the directive as it was.
 */
#include "main/connect_src.hpp"

#include <gtest/gtest.h>

namespace korvo::main {
namespace {

// Puts the given sources, either one string or a list, in the map as its only directive, so each
// test picks the form the result is read back in.
context::AppContext policy(context::DirectiveSources connect) {
  context::AppContext ctx;
  ctx.config.security.csp = context::CspMap{{"connect-src", std::move(connect)}};
  return ctx;
}

// Parsed once on first use and kept for the rest of the run; the dereference assumes the literal
// parses.
const url::Url& api_base() {
  static const url::Url base = *url::Url::parse("https://api.korvo.example");
  return base;
}
constexpr std::string_view api_origin = "https://api.korvo.example";

// Runs one piece against a string-form 'self' directive and reduces the result to one text,
// "accepted" or the refusal message, so a table of cases can be compared directly.
std::string refusal(std::string_view piece) {
  auto ctx = policy(std::string("'self'"));
  auto r = extend_connect_src(ctx, piece, api_base(), api_origin);
  return r ? "accepted" : r.error();
}

TEST(ConnectSources, DefaultIsTheApiUploads) {
  // An empty setting and one made only of spaces, a newline and a tab are handled the same way:
  // both add the two uploads sources, without and with the trailing slash, joined to the string by
  // single spaces.
  for (auto setting : {"", "  \n\t "}) {
    auto ctx = policy(std::string("'self'"));
    ASSERT_TRUE(extend_connect_src(ctx, setting, api_base(), api_origin));
    EXPECT_EQ(std::get<std::string>(std::get<context::CspMap>(ctx.config.security.csp).at("connect-src")),
              "'self' https://api.korvo.example/uploads https://api.korvo.example/uploads/");
  }
}

TEST(ConnectSources, PiecesAreAddedAsWrittenInOrder) {
  auto ctx = policy(std::vector<std::string>{"'self'"});
  // Tabs, newlines and runs of spaces all separate pieces, and each piece becomes one list entry
  // exactly as written, so the upper-case host is not lowered.
  ASSERT_TRUE(
      extend_connect_src(ctx, " https://A.example\t wss://b.example:9\n https://c.example/x ", api_base(), api_origin));
  EXPECT_EQ(std::get<std::vector<std::string>>(std::get<context::CspMap>(ctx.config.security.csp).at("connect-src")),
            (std::vector<std::string>{"'self'", "https://A.example", "wss://b.example:9", "https://c.example/x"}));
}

TEST(ConnectSources, RefusalsNameThePieceAndTheReason) {
  struct Case {
    std::string_view piece;
    std::string_view reason;  // empty: accepted
  };
  // On the API's host with https or wss and the default port, the root and the /api and /auth
  // paths are refused, and so is a wildcard covering that host. The /uploads path, another port,
  // the ws and http schemes and a wildcard one label below the host are accepted.
  for (auto c : std::initializer_list<Case>{
           {"cdn.example", "is not an absolute URL source"},
           {"data:", "has no host"},
           {"ftp://files.example", "is not an http(s) or ws(s) source"},
           {"https://api.korvo.example", "would let the page reach the API directly"},
           {"https://api.korvo.example/", "would let the page reach the API directly"},
           {"https://api.korvo.example/api", "would let the page reach the API directly"},
           {"https://api.korvo.example/api/v1", "would let the page reach the API directly"},
           {"https://api.korvo.example/auth/x", "would let the page reach the API directly"},
           {"wss://api.korvo.example/api/", "would let the page reach the API directly"},
           {"https://*.korvo.example", "would let the page reach the API directly"},
           {"https://api.korvo.example/uploads/x", ""},
           {"https://api.korvo.example:8443/api/", ""},
           {"ws://api.korvo.example/api/", ""},
           {"http://api.korvo.example/api/", ""},
           {"https://*.api.korvo.example", ""},
       }) {
    auto text = refusal(c.piece);
    if (c.reason.empty()) {
      EXPECT_EQ(text, "accepted") << c.piece;
    } else {
      EXPECT_EQ(text, "KORVO_DESKTOP_CSP_CONNECT_SRC: \"" + std::string(c.piece) + "\" " + std::string(c.reason) +
                          " (API origin https://api.korvo.example)")
          << c.piece;
    }
  }
  // A quote inside the piece shows up backslash-escaped in the message.
  EXPECT_EQ(
      refusal("a\"b"),
      R"(KORVO_DESKTOP_CSP_CONNECT_SRC: "a\"b" is not an absolute URL source (API origin https://api.korvo.example))");
}

TEST(ConnectSources, TheFirstRefusalAddsNothing) {
  auto ctx = policy(std::string("'self'"));
  // The first piece is acceptable, yet nothing is appended, because every piece is checked before
  // the directive changes.
  EXPECT_FALSE(extend_connect_src(ctx, "https://ok.example ftp://no.example", api_base(), api_origin));
  EXPECT_EQ(std::get<std::string>(std::get<context::CspMap>(ctx.config.security.csp).at("connect-src")), "'self'");
}

TEST(ConnectSources, APolicyThatIsNotAMapFailsAfterThePiecesAreChecked) {
  context::AppContext ctx;
  ctx.config.security.csp = std::string("default-src 'self'");
  // A policy held as one string cannot take new sources, so even a valid piece fails, with the map
  // error.
  auto r = extend_connect_src(ctx, "https://ok.example", api_base(), api_origin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "app.security.csp must be a directive map in the Tessel config");
  // A refused piece is reported before the policy's form is looked at.
  auto refused = extend_connect_src(ctx, "data:", api_base(), api_origin);
  EXPECT_TRUE(refused.error().ends_with("has no host (API origin https://api.korvo.example)"));
}

TEST(ConnectSources, AMissingDirectiveIsCreated) {
  context::AppContext ctx;
  ctx.config.security.csp = context::CspMap{};
  // With no connect-src entry, the directive is created in list form, holding only the new piece.
  ASSERT_TRUE(extend_connect_src(ctx, "https://x.example", api_base(), api_origin));
  EXPECT_EQ(std::get<std::vector<std::string>>(std::get<context::CspMap>(ctx.config.security.csp).at("connect-src")),
            std::vector<std::string>{"https://x.example"});
}

}  // namespace
}  // namespace korvo::main
