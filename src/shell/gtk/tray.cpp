// The tray icon. The status-notifier library (libayatana-appindicator3) is loaded at run
// time, so that the program runs where it is not installed, and is used only where a
// status-notifier watcher serves the session: without one the library docks a fallback
// icon of its own in the classic tray, whose left click opens the menu instead of showing
// the window. Everywhere else GtkStatusIcon reports the clicks on the icon, and opens the
// menu on a right click only.
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_thread_check.hpp"

#include "base/files.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace korvo::shell::gtk {
namespace {

// A bus daemon that does not answer NameHasOwner in this time is taken to have no watcher.
constexpr int watcher_query_timeout_ms = 2000;

// The few calls of the library's C interface that the tray needs; its objects are
// GObjects, so only their type is left opaque.
struct Indicator {
  using New = GObject* (*)(const char* id, const char* icon_name, int category, const char* icon_theme_path);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetTitle = void (*)(GObject*, const char*);

  static constexpr int category_application_status = 0;
  static constexpr int status_active = 1;

  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;

  // The library stays loaded for the life of the process, as its objects need it.
  static const Indicator* load() {
    static const Indicator* loaded = []() -> const Indicator* {
      for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
          continue;
        }
        auto* i = new Indicator{
            reinterpret_cast<New>(dlsym(lib, "app_indicator_new_with_path")),
            reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status")),
            reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu")),
            reinterpret_cast<SetTitle>(dlsym(lib, "app_indicator_set_title")),
        };
        if (i->make && i->set_status && i->set_menu && i->set_title) {
          return i;
        }
        delete i;
        dlclose(lib);
      }
      return nullptr;
    }();
    return loaded;
  }
};

GObjectPtr<GdkPixbuf> pixbuf_of(const context::Icon& icon) {
  BytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

// Whether a status-notifier watcher owns its name on the session bus. Asked once, when
// the tray is built: the bus daemon answers at once, and no session bus means no watcher.
bool watcher_present() {
  ErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      watcher_query_timeout_ms, nullptr, nullptr);
  if (!reply) {
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

class IndicatorTray final : public Tray {
public:
  explicit IndicatorTray(GObjectPtr<GObject> indicator, GObjectPtr<GtkMenu> menu)
      : indicator_(std::move(indicator)), menu_(std::move(menu)) {}

  std::string_view kind() const override { return "status-notifier"; }

private:
  GObjectPtr<GObject> indicator_;
  GObjectPtr<GtkMenu> menu_;
};

// The library takes icons by name from a folder: the icon is written as a PNG file into
// the user's runtime folder. None when that fails, or when the indicator cannot be made.
std::unique_ptr<Tray> indicator_tray(GtkApp& app, const TraySpec& spec, GtkMenu* menu) {
  const Indicator* lib = Indicator::load();
  if (!lib) {
    return nullptr;
  }
  std::string icon_name;
  std::string folder;
  if (spec.icon) {
    auto dir = std::filesystem::path(g_get_user_runtime_dir()) / app.context().config.identifier;
    if (!base::make_dirs(dir, 0700)) {
      return nullptr;
    }
    icon_name = "tray-icon-" + spec.id;
    auto file = dir / (icon_name + ".png");
    auto pixbuf = pixbuf_of(*spec.icon);
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr)) {
      return nullptr;
    }
    folder = dir.string();
  }
  std::string id = app.context().config.identifier + "-" + spec.id;
  auto indicator = GObjectPtr<GObject>::adopt(
      lib->make(id.c_str(), icon_name.c_str(), Indicator::category_application_status, folder.c_str()));
  if (!indicator) {
    return nullptr;
  }
  lib->set_title(indicator.get(), spec.tooltip.c_str());
  lib->set_menu(indicator.get(), menu);
  lib->set_status(indicator.get(), Indicator::status_active);
  return std::make_unique<IndicatorTray>(std::move(indicator), GObjectPtr<GtkMenu>::ref(menu));
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class StatusIconTray final : public Tray {
public:
  StatusIconTray(GtkApp& app, const TraySpec& spec, GtkMenu* menu, GtkStatusIcon* icon)
      : app_(app), icon_(GObjectPtr<GtkStatusIcon>::adopt(icon)), menu_(GObjectPtr<GtkMenu>::ref(menu)) {
    gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
    // No name is given: the icon is docked as soon as it is made, and a name given then
    // makes it leave the tray and dock again; the tray knows it by the program's class.
    gtk_status_icon_set_title(icon, spec.tooltip.c_str());
    auto clicked = [this](GtkStatusIcon*, GdkEventButton* event) -> gboolean {
      on_button(event);
      return FALSE;
    };
    handlers_.push_back(
        SignalConnection::connect<gboolean(GtkStatusIcon*, GdkEventButton*)>(icon, "button-press-event", clicked));
    handlers_.push_back(
        SignalConnection::connect<gboolean(GtkStatusIcon*, GdkEventButton*)>(icon, "button-release-event", clicked));
    handlers_.push_back(SignalConnection::connect<void(GtkStatusIcon*, guint, guint)>(
        icon, "popup-menu", [this](GtkStatusIcon*, guint, guint) { popup(); }));
    if (spec.menu_on_left_click) {
      handlers_.push_back(
          SignalConnection::connect<void(GtkStatusIcon*)>(icon, "activate", [this](GtkStatusIcon*) { popup(); }));
    }
    gtk_status_icon_set_visible(icon, TRUE);
  }

  std::string_view kind() const override { return "status-icon"; }

private:
  void on_button(const GdkEventButton* event) {
    MouseButton button;
    switch (event->button) {
    case 1: button = MouseButton::left; break;
    case 2: button = MouseButton::middle; break;
    case 3: button = MouseButton::right; break;
    default: return;
    }
    TrayIconEvent e{TrayEventKind::click, button,
                    event->type == GDK_BUTTON_RELEASE ? ButtonState::released : ButtonState::pressed};
    if (event->type == GDK_2BUTTON_PRESS) {
      e.kind = TrayEventKind::double_click;
    } else if (event->type == GDK_3BUTTON_PRESS) {
      return;
    }
    app_.on_tray_event(e);
  }

  void popup() { gtk_menu_popup_at_pointer(menu_.get(), nullptr); }

  GtkApp& app_;
  GObjectPtr<GtkStatusIcon> icon_;
  GObjectPtr<GtkMenu> menu_;
  std::vector<SignalConnection> handlers_;
};

std::unique_ptr<Tray> status_icon_tray(GtkApp& app, const TraySpec& spec, GtkMenu* menu) {
  GtkStatusIcon* icon = nullptr;
  if (spec.icon) {
    if (auto pixbuf = pixbuf_of(*spec.icon)) {
      icon = gtk_status_icon_new_from_pixbuf(pixbuf.get());
    }
  } else {
    icon = gtk_status_icon_new();
  }
  if (!icon) {
    return nullptr;
  }
  return std::make_unique<StatusIconTray>(app, spec, menu, icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Result<std::unique_ptr<Tray>> build_tray(GtkApp& app, const TraySpec& spec, GtkMenu* menu) {
  if (watcher_present()) {
    if (auto tray = indicator_tray(app, spec, menu)) {
      return tray;
    }
  }
  if (auto tray = status_icon_tray(app, spec, menu)) {
    return tray;
  }
  return std::unexpected(
      Error{"the tray icon cannot be built: neither the status notifier library nor a status "
            "icon is available"});
}

Result<> GtkApp::create_tray(TraySpec spec) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  auto menu = GObjectPtr<GtkMenu>::adopt(GTK_MENU(g_object_ref_sink(gtk_menu_new())));
  if (auto r = build_menu(GTK_MENU_SHELL(menu.get()), spec.menu, nullptr); !r) {
    return r;
  }
  gtk_widget_show_all(GTK_WIDGET(menu.get()));
  auto tray = build_tray(*this, spec, menu.get());
  if (!tray) {
    return std::unexpected(tray.error());
  }
  add_tray_handlers(spec);
  tray_ = *std::move(tray);
  return {};
}

std::string_view GtkApp::tray_kind() const { return tray_ ? tray_->kind() : std::string_view(); }

}  // namespace korvo::shell::gtk
