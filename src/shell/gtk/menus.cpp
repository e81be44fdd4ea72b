// The application's menu, as a menu bar in every window, and the GTK widgets of menus.
#include "shell/accelerator.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_thread_check.hpp"

namespace korvo::shell::gtk {
namespace {

// A key names the key of the keyboard that carries it, so Shift with it gives what that
// key gives with Shift held ("plus" for "equal" on a US layout): GTK matches accelerators
// by the symbol a key press produces. Letters keep their name, as GTK folds their case.
guint shifted(guint key) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  if (!keymap || !gdk_keymap_get_entries_for_keyval(keymap, key, &entries, &count)) {
    return key;
  }
  guint result = key;
  for (gint i = 0; i < count; ++i) {
    guint with_shift = 0;
    if (entries[i].level == 0 &&
        gdk_keymap_translate_keyboard_state(keymap, entries[i].keycode, GDK_SHIFT_MASK, entries[i].group, &with_shift,
                                            nullptr, nullptr, nullptr) &&
        with_shift != 0 && gdk_keyval_to_lower(with_shift) != gdk_keyval_to_lower(key)) {
      result = with_shift;
      break;
    }
  }
  g_free(entries);
  return result;
}

// An accelerator as GTK matches it and as the menu shows it.
struct GdkAccelerator {
  guint key;        // what the key press gives with the modifiers held ("plus" for Shift with "=")
  guint shown_key;  // the key the user presses ("equal")
  GdkModifierType modifiers;
};

// The GDK keys and modifiers of an accelerator; an error names what GDK does not know.
Result<GdkAccelerator> gdk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) {
    return std::unexpected(Error{parsed.error()});
  }
  guint key = 0;
  const std::string& name = parsed->key;
  if (g_utf8_strlen(name.c_str(), -1) == 1) {
    key = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(name.c_str())));
  } else {
    key = gdk_keyval_from_name(name.c_str());
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) {
    return std::unexpected(Error{"invalid accelerator \"" + std::string(text) + "\": unknown key \"" + name + "\""});
  }
  unsigned mods = 0;
  mods |= parsed->control ? GDK_CONTROL_MASK : 0;
  mods |= parsed->shift ? GDK_SHIFT_MASK : 0;
  mods |= parsed->alt ? GDK_MOD1_MASK : 0;
  mods |= parsed->super ? GDK_SUPER_MASK : 0;
  return GdkAccelerator{parsed->shift ? shifted(key) : key, key, static_cast<GdkModifierType>(mods)};
}

}  // namespace

Result<GtkWidget*> new_menu_item(const std::string& text, const std::optional<std::string>& accelerator,
                                 GtkAccelGroup* accelerators) {
  std::optional<GdkAccelerator> accel;
  if (accelerator) {
    auto parsed = gdk_accelerator(*accelerator);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    accel = *parsed;
  }
  GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
  if (accel && accelerators) {
    gtk_widget_add_accelerator(widget, "activate", accelerators, accel->key, accel->modifiers, GTK_ACCEL_VISIBLE);
    // Left to itself the label would show the symbol that GTK matches, "Shift+Ctrl++"
    // for Shift with the "=" key; it shows the key pressed instead, "Shift+Ctrl+=".
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), accel->shown_key, accel->modifiers);
  }
  return widget;
}

Result<> GtkApp::build_menu(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accelerators) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
    case MenuItem::Kind::separator: widget = gtk_separator_menu_item_new(); break;
    case MenuItem::Kind::submenu: {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      if (accelerators) {
        gtk_menu_set_accel_group(GTK_MENU(sub), accelerators);
      }
      if (auto r = build_menu(GTK_MENU_SHELL(sub), item.items, accelerators); !r) {
        g_object_ref_sink(widget);
        g_object_unref(widget);
        return r;
      }
      break;
    }
    case MenuItem::Kind::item: {
      auto made = new_menu_item(item.text, item.accelerator, accelerators);
      if (!made) {
        return std::unexpected(made.error());
      }
      widget = *made;
      menu_items_.push_back(
          BuiltMenuItem{item.id, GObjectPtr<GtkWidget>::ref(widget),
                        SignalConnection::connect<void(GtkMenuItem*)>(
                            widget, "activate", [this, id = item.id](GtkMenuItem*) { on_menu_item(id); })});
      break;
    }
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(shell, widget);
  }
  return {};
}

Result<> GtkApp::attach_menu(GtkShellWindow& w, const std::vector<MenuItem>& menu) {
  auto accelerators = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  // Held until the window takes it, so that a failed build frees it.
  auto bar = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new())));
  if (auto r = build_menu(GTK_MENU_SHELL(bar.get()), menu, accelerators.get()); !r) {
    return r;
  }
  w.set_menu_bar(bar.get(), std::move(accelerators));
  return {};
}

Result<> GtkApp::set_menu(std::vector<MenuItem> menu) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  const auto& items = menu_.emplace(std::move(menu));
  for (const auto& [view, weak] : by_view_) {
    if (auto w = weak.lock()) {
      if (auto r = attach_menu(*w, items); !r) {
        return r;
      }
    }
  }
  return {};
}

bool GtkApp::activate_menu_item(std::string_view id) {
  for (const auto& item : menu_items_) {
    if (item.id == id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item.widget.get()));
      return true;
    }
  }
  return false;
}

void GtkApp::click_tray(MouseButton button) {
  for (auto state : {ButtonState::pressed, ButtonState::released}) {
    on_tray_event(TrayIconEvent{TrayEventKind::click, button, state});
  }
}

}  // namespace korvo::shell::gtk
