#include "headless_app.hpp"
#include "main/app_state.hpp"
#include "main/zoom.hpp"

namespace korvo::testing {
namespace {

double factor(HeadlessApp& h) { return h.app->state<main::ZoomState>().factor; }

TEST(Zoom, StepsUpToExactlyTheLimit) {
  HeadlessApp h;
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(h.call("zoom_in"), ok("null"));
  }
  EXPECT_LT(factor(h), 3.0);
  EXPECT_EQ(h.call("zoom_in"), ok("null"));
  EXPECT_EQ(factor(h), 3.0);
  EXPECT_EQ(h.call("zoom_in"), ok("null"));
  EXPECT_EQ(factor(h), 3.0);
  EXPECT_EQ(h.main->zoom(), 3.0);
  for (int i = 0; i < 20; ++i) {
    main::on_menu_event(*h.app, "zoom_out");
  }
  EXPECT_EQ(factor(h), 0.9999999999999983);
  main::on_menu_event(*h.app, "zoom_reset");
  EXPECT_EQ(factor(h), 1.0);
}

TEST(Zoom, StepsDownToExactlyTheLowerLimit) {
  HeadlessApp h;
  for (int i = 0; i < 7; ++i) {
    main::on_menu_event(*h.app, "zoom_out");
  }
  EXPECT_EQ(factor(h), 0.30000000000000016);
  main::on_menu_event(*h.app, "zoom_out");
  EXPECT_EQ(factor(h), 0.3);
  main::on_menu_event(*h.app, "zoom_out");
  EXPECT_EQ(factor(h), 0.3);
  for (int i = 0; i < 7; ++i) {
    main::on_menu_event(*h.app, "zoom_in");
  }
  EXPECT_EQ(factor(h), 0.9999999999999999);
  main::on_menu_event(*h.app, "tray_show");
  EXPECT_EQ(factor(h), 0.9999999999999999);
}

TEST(Zoom, AFailingWebviewKeepsTheNewFactor) {
  HeadlessApp h;
  h.main->failing = "the webview is gone";
  EXPECT_EQ(h.call("zoom_in"), err("the webview is gone"));
  EXPECT_EQ(factor(h), 1.1);
}

}  // namespace
}  // namespace korvo::testing
