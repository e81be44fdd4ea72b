// The main window and the handlers that keep it the program's one window.
#pragma once

#include "app_shell/app_shell.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace korvo::main {

// Closing the main window only hides it.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// The tray menu's "tray_show" brings the main window back and "tray_quit" ends the
// program with status 0; every other menu event is left to the other handlers.
void on_tray_menu_event(shell::App& app, std::string_view id);
// A left click on the tray icon, pressed or released, brings the main window back.
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// The address in the embedded page that stands for a page of the server's origin, or none.
std::optional<url::Url> bundle_url_for(const url::Url& url, const app_shell::AppConfig& config);
// Before the main webview navigates: a page of the server's origin is refused and the
// webview sent to the same path inside the embedded page instead.
bool on_navigation(shell::App& app, const url::Url& url);
// Every load start in the main webview ends the page's API requests; a page of the
// server's origin that finished loading is sent back to the embedded page.
void on_page_load(shell::App& app, shell::Window& window, const shell::PageLoad& load);
// A request for a new window opens web addresses in the system browser; it never gets a
// window. `requested` is the address as the page asked for it, which need not parse.
void on_new_window(shell::App& app, std::string_view requested);

}  // namespace korvo::main
