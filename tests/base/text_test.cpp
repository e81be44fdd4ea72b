// The ASCII rules of protocol text, the home folder and PATH as the program reads them.
#include "base/text.hpp"
#include "base/folders.hpp"
#include "base/random.hpp"

#include "support/environment.hpp"

#include <gtest/gtest.h>

namespace korvo::testing {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  // A single-byte locale folds these bytes as letters of its own; protocol names must not
  // change with the user's locale.
  EXPECT_EQ(base::ascii_lowercase("Content-TYPE \xC0\xDE"), "content-type \xC0\xDE");
  // 0xC0 and 0xE0 differ in the same 0x20 bit as 'A' and 'a', but lie outside ASCII, so they stay
  // unequal.
  EXPECT_TRUE(base::ascii_iequals("WindowsApps", "windowsapps"));
  EXPECT_FALSE(base::ascii_iequals("\xC0", "\xE0"));
  // A text never equals a longer one, even its own prefix.
  EXPECT_FALSE(base::ascii_iequals("abc", "abcd"));
}

TEST(AsciiText, VisibleAsciiAndHttpTokens) {
  struct Case {
    std::string_view text;
    bool visible, token;
  };
  // Space, tab and colon count as visible but are not token characters; an empty text is visible
  // yet no token; DEL, CR, NUL and bytes above 0x7F fail both.
  for (auto c : std::initializer_list<Case>{
           {"", true, false},
           {"GET", true, true},
           {"x-Custom_1!#$%&'*+-.^`|~", true, true},
           {"a b", true, false},
           {"a\tb", true, false},
           {"a:b", true, false},
           {"a\x7F", false, false},
           {"a\rb", false, false},
           {std::string_view("a\0b", 3), false, false},
           {"caf\xC3\xA9", false, false},
       }) {
    EXPECT_EQ(base::visible_ascii(c.text), c.visible) << c.text;
    EXPECT_EQ(base::is_http_token(c.text), c.token) << c.text;
  }
}

TEST(HomeFolder, ASetHomeAsItStandsElseTheUserDatabase) {
  struct Case {
    std::optional<const char*> home;
    std::optional<std::filesystem::path> expected;
  };
  // Looked up once; both an empty and an unset HOME must give this.
  auto entry = base::user_database_home();
  // A relative HOME comes back unchanged, not resolved.
  for (const auto& c : std::initializer_list<Case>{
           {"/somewhere/home", "/somewhere/home"},
           {"relative/home", "relative/home"},
           {"", entry},
           {std::nullopt, entry},
       }) {
    ScopedEnv env("HOME", c.home ? *c.home : nullptr);
    EXPECT_EQ(base::home_folder(), c.expected) << c.home.value_or("(unset)");
  }
}

TEST(PathVariable, UnsetOrNotUtf8IsEmpty) {
  {
    ScopedEnv env("PATH", "/usr/bin:/bin");
    EXPECT_EQ(base::path_variable(), "/usr/bin:/bin");
  }
  {
    // 0xFF never occurs in UTF-8, so the whole value is dropped, not cut at that byte.
    ScopedEnv env("PATH", "/usr/bin:/b\xFFin");
    EXPECT_EQ(base::path_variable(), "");
  }
  ScopedEnv env("PATH", nullptr);
  EXPECT_EQ(base::path_variable(), "");
}

TEST(RandomUuid, VersionFourAndTheVariant) {
  auto a = base::random_uuid_bytes();
  auto b = base::random_uuid_bytes();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Byte 6's high nibble holds the version, 4; byte 8's top two bits hold the variant, binary 10.
  EXPECT_EQ((*a)[6] & 0xF0, 0x40);
  EXPECT_EQ((*a)[8] & 0xC0, 0x80);
}

}  // namespace
}  // namespace korvo::testing
