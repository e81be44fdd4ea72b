// What the page can read about its window and the monitors.
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_thread_check.hpp"

namespace korvo::shell::gtk {
namespace {

// The GDK geometry is in logical units, so each figure is multiplied by the integer scale to give
// device pixels. For example, a 1280x720 monitor at (1280, 0) with scale 2 reports 2560x1440 at
// (2560, 0). A null model becomes an empty string.
MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(m, &geometry);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return MonitorInfo{model ? model : "", geometry.width * scale, geometry.height * scale,
                     geometry.x * scale, geometry.y * scale,     static_cast<double>(scale)};
}

// Dark is reported when either the prefer-dark setting is on or the theme name ends in "-dark", so
// "Adwaita-dark" counts even with the flag off. The name string from g_object_get belongs to the
// caller and is handed to GCharPtr.
bool prefers_dark() {
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name,
               nullptr);
  GCharPtr theme(name);
  bool named_dark = theme && g_str_has_suffix(theme.get(), "-dark");
  return dark || named_dark;
}

}  // namespace

// Every size and position is in device pixels, found by multiplying GTK's logical values by the
// widget's scale factor. The outer box starts equal to the inner one so that it still has values
// when the widget has no GdkWindow yet.
WindowInfo GtkShellWindow::info() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  WindowInfo i;
  i.title = title();
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  i.scale_factor = scale;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window_, &w, &h);
  gtk_window_get_position(window_, &x, &y);
  i.inner_width = w * scale;
  i.inner_height = h * scale;
  i.inner_x = x * scale;
  i.inner_y = y * scale;
  i.outer_width = i.inner_width;
  i.outer_height = i.inner_height;
  i.outer_x = i.inner_x;
  i.outer_y = i.inner_y;
  // Only a realized widget has a GdkWindow. Its frame extents include the decorations, and its
  // state flags are the only source here for minimized, maximized, fullscreen and always-on-top.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    i.outer_width = frame.width * scale;
    i.outer_height = frame.height * scale;
    i.outer_x = frame.x * scale;
    i.outer_y = frame.y * scale;
    GdkWindowState state = gdk_window_get_state(gdk);
    i.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    i.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    i.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    i.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  }
  i.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  i.focused = gtk_window_is_active(window_);
  i.decorated = gtk_window_get_decorated(window_);
  i.resizable = gtk_window_get_resizable(window_);
  // No separate maximize flag is read; a window is taken to be maximizable exactly when it is
  // resizable.
  i.maximizable = i.resizable;
  i.closable = gtk_window_get_deletable(window_);
  i.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_));
  i.theme = prefers_dark() ? "dark" : "light";
  return i;
}

// The choice between unmaximize and maximize follows GTK's current maximized state, and the method
// reports success in both cases.
Result<> GtkShellWindow::toggle_maximize() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

std::optional<MonitorInfo> GtkShellWindow::current_monitor() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that is not yet realized has no monitor of its own, so the display's primary monitor
  // is used instead. That may also be null, which gives nullopt.
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!m) {
    return std::nullopt;
  }
  return monitor_info(m);
}

std::vector<MonitorInfo> GtkShellWindow::monitors() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // Monitors are fetched by index from 0 to count - 1, in the display's order.
  const int count = gdk_display_get_n_monitors(display);
  std::vector<MonitorInfo> all;
  all.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    all.push_back(monitor_info(gdk_display_get_monitor(display, n)));
  }
  return all;
}

std::pair<int, int> GtkShellWindow::cursor_position() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  int x = 0, y = 0;
  // Without a seat or a pointer device the position stays (0, 0). Otherwise the pointer's logical
  // position is scaled by this window's scale factor, not by the factor of the monitor under the
  // pointer.
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return {x * scale, y * scale};
}

}  // namespace korvo::shell::gtk
