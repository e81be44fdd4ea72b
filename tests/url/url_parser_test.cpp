// The parser against the table that Node's URL wrote (tools/url-oracle/generate.mjs),
// and the behaviour the table cannot show: failure names, setters, origins, bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.hpp"

namespace korvo::url {
namespace {

// Reads two hex digits per output byte, so "4162" becomes "Ab". A trailing odd digit is ignored,
// and a non-hex pair makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The table is looked up under KORVO_SOURCE_DIR, or the current directory when that is unset.
// Parsing with exceptions off yields a discarded value on bad JSON, which then fails the is_array
// check.
nlohmann::json load_cases() {
  const char* root = std::getenv("KORVO_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/url/cases.json";
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  return nlohmann::json::parse(file, nullptr, false);
}

TEST(UrlTable, EveryCaseMatchesTheOracle) {
  nlohmann::json cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  // A floor on the case count catches an empty or truncated table that would otherwise pass with
  // nothing checked.
  ASSERT_GT(cases.size(), 300u);
  for (const auto& c : cases) {
    // Cases given as input_hex are decoded to raw bytes and labelled by their hex text, so the
    // trace stays printable.
    std::string input = c.contains("input_hex") ? from_hex(c["input_hex"]) : c["input"].get<std::string>();
    std::string label = c.contains("input_hex") ? "hex " + c["input_hex"].get<std::string>() : input;
    std::optional<Url> base;
    if (c.contains("base")) {
      label += " against " + c["base"].get<std::string>();
      auto parsed_base = Url::parse(c["base"].get<std::string>());
      if (parsed_base) {
        base = *parsed_base;
      }
    }
    SCOPED_TRACE(label);
    // When a case names a base that does not parse, the input itself is never parsed. The result
    // is a failure named "base", and the name check below is skipped because the table's name then
    // belongs to the base.
    bool base_failed = c.contains("base") && !base;
    auto parsed = base_failed ? std::expected<Url, ParseError>(std::unexpected(ParseError{"base"}))
                              : Url::parse(input, base ? &*base : nullptr);
    if (c.contains("failure")) {
      // The streamed message is built only when the check fails, that is when parsed holds a URL,
      // so the dereference reads a value.
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      if (!parsed && c.contains("name") && !base_failed) {
        EXPECT_EQ(parsed.error().name, c["name"].get<std::string>());
      }
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << "failed with " << parsed.error().name;
    const Url& u = *parsed;
    EXPECT_EQ(u.href(), c["href"].get<std::string>());
    EXPECT_EQ(u.origin().serialize(), c["origin"].get<std::string>());
    EXPECT_EQ(u.protocol(), c["protocol"].get<std::string>());
    EXPECT_EQ(u.username(), c["username"].get<std::string>());
    EXPECT_EQ(u.password(), c["password"].get<std::string>());
    EXPECT_EQ(u.host(), c["host"].get<std::string>());
    EXPECT_EQ(u.hostname(), c["hostname"].get<std::string>());
    EXPECT_EQ(u.port(), c["port"].get<std::string>());
    EXPECT_EQ(u.pathname(), c["pathname"].get<std::string>());
    EXPECT_EQ(u.search(), c["search"].get<std::string>());
    EXPECT_EQ(u.hash(), c["hash"].get<std::string>());
    // A serialisation reads back as itself.
    auto again = Url::parse(u.href());
    // The reparse has no base, so this also requires every href to be absolute.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), u.href());
  }
}

// A "?" or "#" with nothing after it yields a present empty string, while an absent one yields
// nullopt. "sc:x" has no "//", so its path is opaque and it has no host.
TEST(Url, PlainAccessorsTellAbsentFromEmpty) {
  auto u = Url::parse("https://h/p?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(u->fragment(), std::optional<std::string_view>(""));
  EXPECT_TRUE(u->is_special());
  EXPECT_TRUE(u->has_host());
  EXPECT_FALSE(u->has_opaque_path());

  auto bare = Url::parse("sc:x");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_FALSE(bare->has_host());
  EXPECT_TRUE(bare->has_opaque_path());
  EXPECT_FALSE(bare->is_special());
}

// port_number is nullopt when the written port equals the scheme's default, and effective_port
// falls back to that default. shell and file have no default, and sc keeps an explicit 0.
TEST(Url, PortsAndEffectivePorts) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> effective;
  };
  const Case cases[] = {
      {"https://h:443/", std::nullopt, 443},
      {"https://h:8443/", 8443, 8443},
      {"http://h/", std::nullopt, 80},
      {"ws://h/", std::nullopt, 80},
      {"wss://h/", std::nullopt, 443},
      {"ftp://h/", std::nullopt, 21},
      {"shell://localhost/", std::nullopt, std::nullopt},
      {"sc://h:0/", 0, 0},
      {"file:///x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->port_number(), c.port);
    EXPECT_EQ(u->effective_port(), c.effective);
  }
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("shell"), std::nullopt);
}

// Only tuple origins compare equal. A blob URL takes the origin of the URL inside it, a trailing
// dot makes a different host, and the opaque origins of shell, file and data URLs never equal each
// other.
TEST(Url, TupleOriginEqualsOnlyTupleOrigins) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com:443/x?y#z", true},
      {"https://api.example.com", "https://u:p@API.example.com/", true},
      {"https://api.example.com", "http://api.example.com", false},
      {"https://api.example.com", "https://api.example.com:8443", false},
      {"https://api.example.com", "https://api.example.com.evil.example/api/x", false},
      {"https://api.example.com", "https://api.example.com./", false},
      {"https://api.example.com", "blob:https://api.example.com/uuid", true},
      {"shell://localhost/a", "shell://localhost/b", false},
      {"shell://localhost/a", "shell://localhost/a", false},
      {"file:///a", "file:///a", false},
      {"data:x", "data:x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->origin() == b->origin(), c.equal);
  }
  // A default Origin is opaque: it is unequal even to itself and serialises as "null".
  Origin opaque;
  EXPECT_FALSE(opaque == opaque);
  EXPECT_EQ(opaque.serialize(), "null");
}

// Under a special scheme, set_query encodes space, both quotes, "#", "<" and ">", while the
// non-special sc keeps the apostrophe. An empty string keeps the "?", and nullopt removes it.
// set_fragment encodes space and backtick, keeps "#" and drops the tab. A leading "?" given to
// set_query stays as data.
TEST(Url, SettersKeepPresentEmptyAndEncode) {
  auto u = Url::parse("https://h/p?old#frag");
  ASSERT_TRUE(u);
  u->set_query("a b'\"#<>");
  EXPECT_EQ(u->href(), "https://h/p?a%20b%27%22%23%3C%3E#frag");
  u->set_query("");
  EXPECT_EQ(u->href(), "https://h/p?#frag");
  EXPECT_EQ(u->query(), std::optional<std::string_view>(""));
  u->set_query(std::nullopt);
  EXPECT_EQ(u->href(), "https://h/p#frag");
  u->set_fragment("x y`#\t");
  EXPECT_EQ(u->href(), "https://h/p#x%20y%60#");
  EXPECT_EQ(u->hash(), "#x%20y%60#");
  u->set_fragment(std::nullopt);
  EXPECT_EQ(u->href(), "https://h/p");
  u->set_query("?lead");
  EXPECT_EQ(u->href(), "https://h/p??lead");
  EXPECT_EQ(u->search(), "??lead");

  auto s = Url::parse("sc://h/p?q");
  ASSERT_TRUE(s);
  s->set_query("'");
  EXPECT_EQ(s->href(), "sc://h/p?'");
}

// The two spaces survive while a fragment still follows the opaque path, and they are stripped
// once neither a query nor a fragment remains.
TEST(Url, ClearingQueryAndFragmentStripsAnOpaquePathsTrailingSpaces) {
  auto u = Url::parse("data:a  ?x#y");
  ASSERT_TRUE(u);
  u->set_query(std::nullopt);
  EXPECT_EQ(u->href(), "data:a  #y");
  u->set_fragment(std::nullopt);
  EXPECT_EQ(u->href(), "data:a");
  EXPECT_EQ(u->pathname(), "a");
}

// A failure carries a short name, a debug form that is the name in double quotes, and a readable
// sentence; 99999 lies outside the port range.
TEST(Url, ErrorsHaveNameSentenceAndQuotedDebugForm) {
  auto e = Url::parse("http://h:99999/");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().name, "port-out-of-range");
  EXPECT_EQ(e.error().debug(), "\"port-out-of-range\"");
  EXPECT_FALSE(e.error().message().empty());
  EXPECT_EQ(Url::parse("x").error().message(), "relative URL without a base");
}

TEST(Url, AnyBytesAreSafe) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  for (std::string_view prefix : {"http://h/", "sc:", "sc://", "http://", "file:///", "http://h/?", "http://h/#"}) {
    // Every byte value, twice over, follows each prefix. The parse may fail, but whatever it
    // accepts must reparse to the same href.
    auto u = Url::parse(std::string(prefix) + all + all);
    if (u) {
      auto again = Url::parse(u->href());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->href(), u->href());
    }
  }
  std::string huge = "http://h/" + std::string(1 << 20, '\xff');
  auto u = Url::parse(huge);
  ASSERT_TRUE(u);
  // Each 0xFF byte is not valid UTF-8 and becomes the replacement character, whose three UTF-8
  // bytes are percent-encoded as nine characters; the 1 is the leading slash.
  EXPECT_EQ(u->pathname().size(), 1 + 9 * (std::size_t{1} << 20));
}

}  // namespace
}  // namespace korvo::url
