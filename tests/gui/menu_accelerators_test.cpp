// The menu's accelerators under the tests' X server: shown as the keys the user presses,
// registered as GTK reads those keys.
#include "shell/gtk/gtk_app.hpp"

#include <gtest/gtest.h>

namespace korvo::shell::gtk {
namespace {

TEST(MenuAccelerators, ShownAsTheKeysPressedAndMatchedAsGtkReadsThem) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  struct Case {
    std::string_view accelerator;
    std::string_view shown;
    guint matched_key;
    unsigned matched_modifiers;
  };
  const Case cases[] = {
      {"CmdOrCtrl+=", "Ctrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
      {"CmdOrCtrl+-", "Ctrl+-", GDK_KEY_minus, GDK_CONTROL_MASK},
      {"CmdOrCtrl+0", "Ctrl+0", GDK_KEY_0, GDK_CONTROL_MASK},
      // Shift with the "=" key gives "+", which GTK matches; the menu shows the "=" key.
      {"CmdOrCtrl+Shift+=", "Shift+Ctrl+=", GDK_KEY_plus, GDK_SHIFT_MASK | GDK_CONTROL_MASK},
  };
  for (const auto& c : cases) {
    auto group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    auto made = new_menu_item("Zoom In", std::string(c.accelerator), group.get());
    ASSERT_TRUE(made) << made.error().message;
    auto item = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(*made)));
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item.get()))), &key, &modifiers);
    GCharPtr shown(gtk_accelerator_get_label(key, modifiers));
    EXPECT_EQ(shown.get(), c.shown) << c.accelerator;
    guint matches = 0;
    gtk_accel_group_query(group.get(), c.matched_key, static_cast<GdkModifierType>(c.matched_modifiers), &matches);
    EXPECT_EQ(matches, 1u) << c.accelerator;
  }
  auto refused = new_menu_item("Zoom In", "CmdOrCtrl+Nokey", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(invalid accelerator "CmdOrCtrl+Nokey": unknown key "Nokey")");
}

}  // namespace
}  // namespace korvo::shell::gtk
