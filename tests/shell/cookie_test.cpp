/*
 * Tests `same_cookie`, which matches two cookies on name and path with case counted, and on domain
 * with a leading dot and ASCII letter case ignored. The value plays no part.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

TEST(SameCookie, NamePathAndTheDomainWithoutDotOrAsciiCase) {
  Cookie held{.name = "sid", .value = "1", .domain = ".Korvo.Example", .path = "/"};
  struct Case {
    Cookie other;
    bool same;
  };
  // The first case differs only in value and still matches; the others differ in name case, path
  // or subdomain.
  for (const auto& c : std::initializer_list<Case>{
           {{.name = "sid", .value = "2", .domain = "korvo.example", .path = "/"}, true},
           {{.name = "sid", .domain = ".KORVO.EXAMPLE", .path = "/"}, true},
           {{.name = "SID", .domain = "korvo.example", .path = "/"}, false},
           {{.name = "sid", .domain = "korvo.example", .path = "/api"}, false},
           {{.name = "sid", .domain = "api.korvo.example", .path = "/"}, false},
       }) {
    EXPECT_EQ(same_cookie(held, c.other), c.same) << c.other.name << " " << c.other.domain << " " << c.other.path;
  }
  // Only ASCII letters fold: a byte above 0x7F is compared as it is, whatever the locale.
  Cookie accented{.name = "sid", .domain = "\xC9.example", .path = "/"};
  // These two bytes differ by 0x20, the same gap as ASCII upper and lower case, so a fold that is
  // not limited to ASCII could wrongly match them.
  EXPECT_FALSE(same_cookie(accented, {.name = "sid", .domain = "\xE9.example", .path = "/"}));
}

}  // namespace
}  // namespace korvo::shell
