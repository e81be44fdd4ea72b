// The program built with settings of any text: the generated header keeps every byte, and
// start-up adds connect sources given on several lines, each in order.
#include "main/build_settings.hpp"
#include "main/startup.hpp"
#include "support/no_files.hpp"
#include "support/stderr_capture.hpp"

#include <gtest/gtest.h>

namespace korvo::main {
namespace {

TEST(BuildSettings, TheHeaderKeepsAnyText) {
  EXPECT_EQ(build_settings().csp_connect_src,
            " https://a.example/x?y\n\thttps://b.example:9000\r\n\fwss://c.example\u3000https://d.example/)korvo\"\n");
  EXPECT_EQ(build_settings().license_name, "Licence \"\u00e9\" \\ )korvo\" ?\?=");
}

TEST(BuildSettings, ConnectSourcesOnSeveralLinesAreAddedInOrder) {
  testing::StderrCapture capture;
  auto prepared = prepare(build_settings(), std::make_unique<testing::NoFiles>());
  ASSERT_TRUE(prepared) << prepared.error().debug;
  const auto& csp = std::get<context::CspMap>(prepared->context.config.security.csp);
  EXPECT_TRUE(std::get<std::string>(csp.at("connect-src"))
                  .ends_with(" https://images.korvo.example https://a.example/x?y https://b.example:9000 "
                             "wss://c.example https://d.example/)korvo\""))
      << std::get<std::string>(csp.at("connect-src"));
}

}  // namespace
}  // namespace korvo::main
