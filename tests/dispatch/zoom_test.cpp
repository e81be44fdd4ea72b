/*
 * Drives zoom through page calls and menu events on a headless app and reads the factor back from
 * its ZoomState. The exact doubles show that each step adds or takes away 0.1 and is clamped to
 * the range 0.3 to 3.0. The last test checks the pending-update payload built from UpdateState.
 */
#include "main/zoom.hpp"
#include "app_shell/app_shell.hpp"
#include "headless_app.hpp"
#include "main/zoom.hpp"
#include "updates/updates.hpp"

namespace korvo::testing {
namespace {

double factor(HeadlessApp& h) { return h.app->state<main::ZoomState>().factor; }

TEST(Zoom, StepsUpToExactlyTheLimit) {
  HeadlessApp h;
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(h.call("zoom_in"), ok("null"));
  }
  // Nineteen steps up from 1.0 stay under 3.0. The twentieth is clamped to exactly 3.0, and a step
  // past the limit still answers null.
  EXPECT_LT(factor(h), 3.0);
  EXPECT_EQ(h.call("zoom_in"), ok("null"));
  EXPECT_EQ(factor(h), 3.0);
  EXPECT_EQ(h.call("zoom_in"), ok("null"));
  EXPECT_EQ(factor(h), 3.0);
  EXPECT_EQ(h.main->zoom(), 3.0);
  for (int i = 0; i < 20; ++i) {
    main::on_menu_event(*h.app, "zoom_out");
  }
  // Stepping back down carries rounding error, so only zoom_reset gives back exactly 1.0.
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
  // 0.30000000000000016 minus 0.1 falls below 0.3, so it is clamped to exactly 0.3.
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
  // The state keeps 1.1 even though the webview refused it.
  EXPECT_EQ(factor(h), 1.1);
}

TEST(PendingUpdate, NullOrThePayloadWithTrimmedNotes) {
  HeadlessApp h;
  EXPECT_EQ(h.call("desktop_pending_update"), ok("null"));
  auto& state = h.app->state<updates::UpdateState>();
  // Notes that are absent, empty or only whitespace all leave notes out of the payload.
  for (std::optional<std::string> notes :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \n\t")}) {
    state.pending = updates::PendingUpdate{"0.3.6", "0.3.5", notes};
    EXPECT_EQ(h.call("desktop_pending_update"),
              ok(R"({"version":"0.3.6","currentVersion":"0.3.5","installing":false})"));
  }
  state.pending->notes = "  Fixes.\n";
  state.installing = true;
  EXPECT_EQ(h.call("desktop_pending_update"),
            ok(R"({"version":"0.3.6","currentVersion":"0.3.5","notes":"Fixes.","installing":true})"));
}

}  // namespace
}  // namespace korvo::testing
