// The JSON layer: reader texts and positions, depth, numbers, the writer's forms, held
// values, UUIDs, times and the value codecs on both decoding paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "korvo/ipc/codecs.hpp"

namespace korvo::ipc {
namespace {

// Tests the JSON reader, the writer, the held Value tree, UUID and RFC 3339 time parsing, and the
// typed codecs, mostly as tables pairing an input with the exact text expected. parse builds a
// held Value, and Reader steps through text by hand. decode_text decodes straight from text and
// adds line and column to its errors, while decode_value decodes an already parsed Value and gives
// no position. encode writes a codec's type back out. parse_error turns a parse result into its
// error text, or "<ok>" on success, so both outcomes compare as strings.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("<ok>") : v.error().text();
}

TEST(JsonReader, SyntaxErrorsNameTheFaultAndItsPlace) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The column counts characters read when the fault is found, so "[1,]" fails at column 4 on the
  // closing bracket and three spaces give column 3. A fault met on a newline is placed at column 0
  // of the next line, as the last row shows. A literal or number cut short reports EOF ("nul",
  // "1."), while a wrong character in the same place reports its own fault ("nulx", "1.x").
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
  };
  // EXPECT rather than ASSERT, with the input streamed into the message, so one bad row does not
  // hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
}

TEST(JsonReader, DecodedValuesNestAtMost127Levels) {
  // 127 nested arrays decode. In the 128-level text, the 128th opening bracket at column 128 is
  // the one that exceeds the limit.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Counting goes on from the level where decoding stands.
  std::string nested = "[" + std::string(126, '[') + std::string(126, ']') + "]";
  EXPECT_TRUE(parse(nested));
  std::string outer = "[" + nested + "]";
  // outer has 128 levels. The first is entered by hand (enter, then bump past the bracket), so
  // value() starts one level down. It must fail on the same 128th bracket as a whole-text parse,
  // and must not accept the 127 levels left to it.
  Reader r(outer);
  ASSERT_EQ(r.peek(), '[');
  ASSERT_TRUE(r.enter());
  r.bump();
  EXPECT_EQ(r.value().error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
  // The first element is 200000 arrays deep, enough to exhaust the stack of a recursive skipper.
  // skip must pass over it and over the object after it, and then next_element reports that the
  // array has no more elements.
  std::string text = "[" + std::string(200000, '[') + std::string(200000, ']') + ",{\"a\":[1,{\"b\":null}]}]";
  Reader r(text);
  ASSERT_EQ(r.peek(), '[');
  r.bump();
  // The same first flag is passed to every next_element call on this array, which lets the reader
  // tell the first element, with no comma before it, from later ones.
  bool first = true;
  ASSERT_TRUE(r.next_element(first).value());
  ASSERT_TRUE(r.skip());
  ASSERT_TRUE(r.next_element(first).value());
  ASSERT_TRUE(r.skip());
  EXPECT_FALSE(r.next_element(first).value());

  // Each text is malformed below its top level: a trailing comma, a missing colon, an unclosed
  // array, a string byte the reader rejects, and an unfinished exponent. skip must still reject
  // every one.
  for (std::string_view bad : {"[[1,]]", "{\"a\":{\"b\" 1}}", "[{\"a\":1}", "[\"\xff\"]", "{\"a\":1e}"}) {
    Reader broken(bad);
    EXPECT_FALSE(broken.skip()) << bad;
  }
  // Skipping checks the grammar only: a number too large for a double is still JSON.
  Reader huge("1e400");
  EXPECT_TRUE(huge.skip());
}

TEST(JsonReader, NumbersKeepTheirClass) {
  struct Case {
    std::string_view text;
    Value::Kind kind;
  };
  // Integers that fit 64 bits stay unsigned, or signed when negative. Overflow, a fraction, an
  // exponent or negative zero become floating. For example, 18446744073709551615 is 2^64 − 1 and
  // stays unsigned, while one more becomes floating.
  const Case cases[] = {
      {"0", Value::Kind::unsigned_integer},
      {"18446744073709551615", Value::Kind::unsigned_integer},
      {"18446744073709551616", Value::Kind::floating},
      {"-1", Value::Kind::signed_integer},
      {"-9223372036854775808", Value::Kind::signed_integer},
      {"-9223372036854775809", Value::Kind::floating},
      {"-0", Value::Kind::floating},
      {"1.0", Value::Kind::floating},
      {"1e3", Value::Kind::floating},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The most negative i64 is read exactly, although its magnitude does not fit a positive i64.
  EXPECT_EQ(parse("-9223372036854775808")->as_signed(), std::numeric_limits<std::int64_t>::min());
  // -0 is read as floating so that its sign survives.
  EXPECT_TRUE(std::signbit(parse("-0")->as_double()));
  // Underflow to zero is accepted, unlike the 1e400 overflow rejected above. 5e-324 is the
  // smallest subnormal double and must come back exactly.
  EXPECT_EQ(parse("1e-400")->as_double(), 0.0);
  EXPECT_EQ(parse("5e-324")->as_double(), 5e-324);
}

TEST(JsonReader, StringsDecodeEscapes) {
  auto v = parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array()[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v->as_array()[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->as_array()[2].as_string(), std::string(1, '\0'));
}

// Renders one double through append_float into a fresh string.
std::string float_text(double v) {
  std::string s;
  append_float(s, v);
  return s;
}

TEST(JsonWriter, FloatsTakeTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Plain decimal is used from 1e-5 to 1e15, and exponent form outside that range: 0.00001 is
  // written out but 0.000001 becomes 1e-6, and 1e15 is written out but 1e16 is not. Whole numbers
  // in plain form keep a trailing .0 so they read back as floats, and -0.0 keeps its sign.
  const Case cases[] = {
      {1000.0, "1000.0"},   {1.5, "1.5"},
      {0.1, "0.1"},         {-0.0, "-0.0"},
      {0.0, "0.0"},         {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.0001, "0.0001"},   {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"},
      {123.456, "123.456"}, {-2.5, "-2.5"},
      {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.text) << c.text;
  }
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xc3\xa9");
  EXPECT_EQ(out, R"("q\" b\\ \b\t\n\f\r \u0001\u001f / )"
                 "\x7f \xc3\xa9\"");
}

TEST(JsonWriter, WritesCompactJsonWithCommasPlacedByTheWriter) {
  std::string out;
  // The writer places the commas itself: between array elements and between object members, never
  // between a key and its value. The empty object inside the array still gets a comma before it.
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.unsigned_integer(1);
  w.signed_integer(-2);
  w.floating(1e3);
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("b");
  w.null();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,-2,1000.0,{}],"b":null})");
}

TEST(HeldValue, KeepsDuplicatesAndOrderUntilNormalized) {
  // The parsed object keeps all four members in text order, duplicate b included, and find returns
  // the later b, 3. find on a non-object gives null rather than failing.
  auto v = parse(R"({"b":1,"a":{"d":1,"c":2},"b":3,"n":null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().size(), 4u);
  EXPECT_EQ(v->find("b")->as_unsigned(), 3u);
  ASSERT_NE(v->find("n"), nullptr);
  EXPECT_TRUE(v->find("n")->is_null());
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(Value(std::uint64_t{1}).find("a"), nullptr);

  // normalize sorts keys at every level and keeps one value per key, the last one, as the encoded
  // text shows.
  v->normalize();
  EXPECT_EQ(encode<codec::Any>(*v).value(), R"({"a":{"c":2,"d":1},"b":3,"n":null})");
}

TEST(Uuid, ReadsEveryFormAndWritesLowerCaseHyphenated) {
  // Five accepted spellings: hyphenated lower and upper case, the 32-digit simple form, braced,
  // and a urn:uuid: prefix with mixed case. Each writes back lower-case and hyphenated.
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (auto form : forms) {
    auto u = Uuid::parse(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << form;
  }
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, ErrorsAccountForTheFirstFault) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Only the first fault is reported. Text without hyphens is judged as simple format, hence
  // "length 32". Character positions are 1-based and include the prefix, so the x after the
  // nine-character urn:uuid: is at 10. Braces with no hyphens inside count as one group, and group
  // numbers start at 0.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cz",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 36"},
      {"urn:uuid:x7e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 10"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
  };
  for (const auto& c : cases) {
    auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error(), c.error) << c.text;
  }
}

TEST(Time, ReadsAnyOffsetAndWritesUtcWithTheShortestFraction) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // Any offset is converted to UTC and written with Z. The fraction is cut to nanoseconds, not
  // rounded (.0000000019 gives .000000001). It is then printed with 3, 6 or 9 digits, the fewest
  // that hold it, and dropped when zero. Lower-case t and z, a space separator and a leap second
  // 60 are accepted. Moving 0000-01-01T00:30+01:00 back one hour reaches the year before 0,
  // written -0001.
  const Case cases[] = {
      {"2026-01-05T09:03:07Z", "2026-01-05T09:03:07Z"},
      {"2026-01-05T09:03:07.250Z", "2026-01-05T09:03:07.250Z"},
      {"2026-01-05T09:03:07.000001Z", "2026-01-05T09:03:07.000001Z"},
      {"2026-01-05T09:03:07.000000001Z", "2026-01-05T09:03:07.000000001Z"},
      {"2026-01-05T09:03:07.5000Z", "2026-01-05T09:03:07.500Z"},
      {"2026-01-05T09:03:07.0000000019Z", "2026-01-05T09:03:07.000000001Z"},
      {"2026-01-05T09:03:07.000Z", "2026-01-05T09:03:07Z"},
      {"2026-01-05T11:03:07+02:00", "2026-01-05T09:03:07Z"},
      {"2026-01-05t01:03:07-08:00", "2026-01-05T09:03:07Z"},
      {"2026-01-05 09:03:07z", "2026-01-05T09:03:07Z"},
      {"2024-02-29T23:59:60.5Z", "2024-02-29T23:59:60.500Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->to_rfc3339(), c.written) << c.text;
  }
  // The same instant written with different offsets gives the same unix seconds.
  EXPECT_EQ(Time::parse_rfc3339("2026-01-05T11:03:07+02:00")->unix_seconds(),
            Time::parse_rfc3339("2026-01-05T09:03:07Z")->unix_seconds());
}

TEST(Time, ErrorsAreTheParsersMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A missing offset or a date alone ends early. An empty fraction or a wrong separator is an
  // invalid character, and text after Z is trailing input. Month 13, Feb 29 in 2025, hour 24 and
  // offset +24:00 are out of range.
  const Case cases[] = {
      {"2026-01-05T09:03:07", "premature end of input"},
      {"2026-01-05", "premature end of input"},
      {"2026-01-05T09:03:07.Z", "input contains invalid characters"},
      {"2026/01/05T09:03:07Z", "input contains invalid characters"},
      {"2026-01-05T09:03:07Zx", "trailing input"},
      {"2026-13-05T09:03:07Z", "input is out of range"},
      {"2025-02-29T09:03:07Z", "input is out of range"},
      {"2026-01-05T24:00:00Z", "input is out of range"},
      {"2026-01-05T09:03:07+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = Time::parse_rfc3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.error) << c.text;
  }
}

// Decodes `text` on both paths: straight (with the position) and held (without).
template <class C>
std::pair<std::string, std::string> both(std::string_view text) {
  // On success the decoded value is encoded again and prefixed with "ok ", so rows compare
  // canonical output. On a decode failure the row shows the error text, and an encode failure
  // after a good decode shows its error after "ok ".
  auto show = [](const Result<typename C::type>& r) {
    if (!r) {
      return r.error().text();
    }
    auto e = encode<C>(*r);
    return "ok " + (e ? *e : e.error().text());
  };
  auto held = parse(text);
  // If parse itself fails, the held side shows the parse error, so each row shows both paths side
  // by side.
  return {show(decode_text<C>(text)), held ? show(decode_value<C>(*held)) : held.error().text()};
}

TEST(Codecs, IntegersKeepTheirRangesAndClasses) {
  struct Case {
    std::pair<std::string, std::string> got;
    std::string_view text;
    std::string_view held;
  };
  // The straight path appends the column just after the value. A value of the right class but
  // outside the type's range is an invalid value, while the wrong class, floats included, is an
  // invalid type. 1e3 is a float and is shown as 1000.0. 2^64 overflows to the float
  // 1.8446744073709552e19, so U64 refuses it as a type, not a range.
  const Case cases[] = {
      {both<codec::U16>("65535"), "ok 65535", "ok 65535"},
      {both<codec::U16>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5",
       "invalid value: integer `65536`, expected u16"},
      {both<codec::U16>("-1"), "invalid value: integer `-1`, expected u16 at line 1 column 2",
       "invalid value: integer `-1`, expected u16"},
      {both<codec::U16>("5.0"), "invalid type: floating point `5.0`, expected u16 at line 1 column 3",
       "invalid type: floating point `5.0`, expected u16"},
      {both<codec::U32>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
       "invalid value: integer `4294967296`, expected u32"},
      {both<codec::U64>("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3",
       "invalid type: floating point `1000.0`, expected u64"},
      {both<codec::U64>("18446744073709551615"), "ok 18446744073709551615", "ok 18446744073709551615"},
      {both<codec::U64>("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {both<codec::Count>("true"), "invalid type: boolean `true`, expected usize at line 1 column 4",
       "invalid type: boolean `true`, expected usize"},
      {both<codec::I64>("-9223372036854775808"), "ok -9223372036854775808", "ok -9223372036854775808"},
      {both<codec::I64>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {both<codec::I64>("\"42\""), "invalid type: string \"42\", expected i64 at line 1 column 4",
       "invalid type: string \"42\", expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.text);
    EXPECT_EQ(c.got.second, c.held);
  }
}

TEST(Codecs, ValuesFoundAreDescribedAsTheReaderSeesThem) {
  struct Case {
    std::pair<std::string, std::string> got;
    std::string_view text;
    std::string_view held;
  };
  const Case cases[] = {
      {both<codec::Text>("null"), "invalid type: null, expected a string at line 1 column 4",
       "invalid type: null, expected a string"},
      {both<codec::Text>("{\"a\":1}"), "invalid type: map, expected a string at line 1 column 0",
       "invalid type: map, expected a string"},
      {both<codec::Bool>("[1]"), "invalid type: sequence, expected a boolean at line 1 column 0",
       "invalid type: sequence, expected a boolean"},
      {both<codec::Bool>("-0"), "invalid type: floating point `-0.0`, expected a boolean at line 1 column 2",
       "invalid type: floating point `-0.0`, expected a boolean"},
      {both<codec::Bool>("\"a\\n\\\"b\\u0007\""),
       "invalid type: string \"a\\n\\\"b\\u{7}\", expected a boolean at line 1 column 14",
       "invalid type: string \"a\\n\\\"b\\u{7}\", expected a boolean"},
      {both<codec::List<codec::Text>>("\"x\""), "invalid type: string \"x\", expected a sequence at line 1 column 3",
       "invalid type: string \"x\", expected a sequence"},
      {both<codec::Map<codec::Text>>("[]"), "invalid type: sequence, expected a map at line 1 column 0",
       "invalid type: sequence, expected a map"},
      {both<codec::Path>("1"), "invalid type: integer `1`, expected path string at line 1 column 1",
       "invalid type: integer `1`, expected path string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.text);
    EXPECT_EQ(c.got.second, c.held);
  }
}

TEST(Codecs, UuidTimeAndAnyValues) {
  // Uuid reads any of its forms inside a JSON string and writes the canonical one. A held failure
  // is prefixed "UUID parsing failed: ", and Time writes UTC.
  EXPECT_EQ(both<codec::Uuid>("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"").first,
            "ok \"67e55044-10b1-426f-9247-bb680e5fe0c8\"");
  EXPECT_EQ(both<codec::Uuid>("\"67e55044\"").second,
            "UUID parsing failed: invalid length: expected length 32 for simple format, found 8");
  EXPECT_EQ(both<codec::Time>("\"2026-01-05T11:03:07+02:00\"").second, "ok \"2026-01-05T09:03:07Z\"");
  EXPECT_EQ(both<codec::Time>("\"2026-01-05\"").first, "premature end of input at line 1 column 12");
  // Any keeps the last of the duplicate b, sorts keys at every level and writes floats in writer
  // form. The two paths must agree exactly.
  auto any = both<codec::Any>(R"({"b":[1e3,1.50,7,-3],"a":{"y":null,"x":true},"b":"last"})");
  EXPECT_EQ(any.first, R"(ok {"a":{"x":true,"y":null},"b":"last"})");
  EXPECT_EQ(any.second, any.first);
  EXPECT_EQ(both<codec::Any>("[1e3,1.50,7]").first, "ok [1000.0,1.5,7]");
}

TEST(Codecs, MapsKeepTheLastValueOfARepeatedKey) {
  // The repeated b keeps its later value "3" on both paths, and keys come out sorted.
  auto r = both<codec::Map<codec::Text>>(R"({"b":"1","a":"2","b":"3"})");
  EXPECT_EQ(r.first, R"(ok {"a":"2","b":"3"})");
  EXPECT_EQ(r.second, r.first);
}

TEST(Codecs, PathsThatAreNotUtf8CannotBeWritten) {
  // A path holding a byte that is not valid UTF-8 cannot be encoded, while a valid multi-byte name
  // is written unchanged.
  auto out = encode<codec::Path>(std::filesystem::path("/tmp/\xff"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(encode<codec::Path>(std::filesystem::path("/tmp/\xc3\xa9")).value(), "\"/tmp/\xc3\xa9\"");
}

// Two enums for the Enum codec. Pair has two names so the unknown-variant message can use its "or"
// form.
enum class Mode { ask, workspace, full_access };
enum class Pair { first, second };

}  // namespace

// The specializations sit in korvo::ipc, outside the anonymous namespace, because a specialization
// must be declared in the template's namespace. names gives one spelling per enumerator, in
// declaration order, for the Enum codec to read and write.
template <>
struct EnumTraits<Mode> {
  static constexpr std::array<std::string_view, 3> names{"ask", "workspace", "full_access"};
};
template <>
struct EnumTraits<Pair> {
  static constexpr std::array<std::string_view, 2> names{"first", "second"};
};

namespace {

// Decodes text as an optional Mode in page mode. It returns the enum's name, "absent" for an empty
// optional, or the error text. The text must be valid JSON, since parse(...).value() is taken
// unchecked.
std::string page(std::string_view text) {
  auto r = decode_value<codec::Optional<codec::Enum<Mode>>>(parse(text).value(), HeldMode::page);
  if (!r) {
    return r.error().text();
  }
  return *r ? std::string(codec::Enum<Mode>::name(**r)) : "absent";
}

TEST(Codecs, EnumsReadNamesInStringOrObjectForm) {
  struct Case {
    std::pair<std::string, std::string> got;
    std::string_view text;
    std::string_view held;
  };
  // An enum is read from its name as a string, or from a one-key object whose value is the unit.
  // The straight path takes only null as the unit, and the held path also takes an empty object,
  // as the third row shows. A number, null, an empty object or a two-key object fails on the
  // straight path as "expected value" where the reader stopped, while the held path describes what
  // it found.
  const Case cases[] = {
      {both<codec::Enum<Mode>>(R"("full_access")"), R"(ok "full_access")", R"(ok "full_access")"},
      {both<codec::Enum<Mode>>(R"({"ask":null})"), R"(ok "ask")", R"(ok "ask")"},
      {both<codec::Enum<Mode>>(R"({"ask":{}})"), "invalid type: map, expected unit at line 1 column 7", R"(ok "ask")"},
      {both<codec::Enum<Mode>>(R"({"ask":true})"), "invalid type: boolean `true`, expected unit at line 1 column 11",
       "invalid type: boolean `true`, expected unit"},
      {both<codec::Enum<Mode>>(R"("Ask")"),
       "unknown variant `Ask`, expected one of `ask`, `workspace`, `full_access` at line 1 column 5",
       "unknown variant `Ask`, expected one of `ask`, `workspace`, `full_access`"},
      {both<codec::Enum<Pair>>(R"({"third":null})"),
       "unknown variant `third`, expected `first` or `second` at line 1 column 8",
       "unknown variant `third`, expected `first` or `second`"},
      {both<codec::Enum<Mode>>("1"), "expected value at line 1 column 1",
       "invalid type: integer `1`, expected string or map"},
      {both<codec::Enum<Mode>>("null"), "expected value at line 1 column 1",
       "invalid type: null, expected string or map"},
      {both<codec::Enum<Mode>>("{}"), "expected value at line 1 column 2",
       "invalid value: map, expected map with a single key"},
      {both<codec::Enum<Mode>>(R"({"ask":null,"workspace":null})"), "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first, c.text);
    EXPECT_EQ(c.got.second, c.held);
  }
}

TEST(Codecs, PageArgumentsTakeAnEnumOnlyWithNullAsItsUnitValue) {
  // In page mode, null for the Optional means absent, and an enum's unit must be null: an empty
  // object is refused here, unlike plain held decoding. A bare null for a non-optional Enum is a
  // type error.
  EXPECT_EQ(page("null"), "absent");
  EXPECT_EQ(page(R"("full_access")"), "full_access");
  EXPECT_EQ(page(R"({"ask":null})"), "ask");
  EXPECT_EQ(page(R"({"ask":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(page(R"({"ask":{}})"), "invalid type: map, expected unit");
  EXPECT_EQ(page("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(page("1"), "invalid type: integer `1`, expected string or map");
  auto decision = decode_value<codec::Enum<Mode>>(Value(), HeldMode::page);
  EXPECT_EQ(decision.error().text(), "invalid type: null, expected string or map");
}

TEST(Codecs, PageArgumentsDecodeFromTheHeldObjectWithoutPositions) {
  // Page arguments are found by key in the parsed object and decoded one at a time, without
  // positions. The List error names the bad element (5), not the list, and the upper-case UUID
  // comes back lower-case.
  auto args = parse(R"({"chatSessionId":"67E55044-10B1-426F-9247-BB680E5FE0C8","cwd":null,"names":["a",5],"n":5})");
  ASSERT_TRUE(args && args->is_object());
  EXPECT_EQ(args->find("missing"), nullptr);
  ASSERT_NE(args->find("cwd"), nullptr);
  // A null cwd decodes to an empty optional, and value() would throw if decoding had failed.
  EXPECT_FALSE(decode_value<codec::Optional<codec::Text>>(*args->find("cwd"), HeldMode::page).value());
  EXPECT_EQ(decode_value<codec::Uuid>(*args->find("chatSessionId"), HeldMode::page)->to_string(),
            "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(decode_value<codec::Text>(*args->find("n"), HeldMode::page).error().text(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(decode_value<codec::List<codec::Text>>(*args->find("names"), HeldMode::page).error().text(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(decode_value<codec::Uuid>(*args->find("n"), HeldMode::page).error().text(),
            "invalid type: integer `5`, expected a formatted UUID string");
}

TEST(QuotedText, EscapesWhatWouldBreakTheLine) {
  using namespace std::string_view_literals;
  std::string out;
  append_quoted(out, "a\"b\\c\n\t\r\0'\x1b\x7f \xc3\xa9 e\xcc\x81 \xe2\x80\x8b \xe4\xb8\xad"sv);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\0'\\u{1b}\\u{7f} \xc3\xa9 e\\u{301} \\u{200b} \xe4\xb8\xad\"");
}

}  // namespace
}  // namespace korvo::ipc
