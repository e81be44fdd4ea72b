/*
 * Builds a toplevel GTK window that holds a vertical box with one WebKit view, and later a menu
 * bar above the view. It connects the window's and the view's signals to GtkApp's window,
 * page-load and navigation callbacks. Each public method carries out one Window operation and
 * expects the main thread. The cookie operations run asynchronously through the cookie manager of
 * the view's website data manager, converting between SoupCookie and the shell's Cookie. Besides
 * the widgets, the object keeps a document counter that each started load bumps, and the signal
 * connections that live as long as it does.
 */
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_thread_check.hpp"

#include <libsoup/soup.h>

namespace korvo::shell::gtk {
namespace {

using UserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;
using SoupCookiePtr = GOwned<SoupCookie, soup_cookie_free>;

// A list of cookies as the cookie manager hands it over: the list and every cookie are ours.
struct FreeCookieList {
  // g_list_free_full calls soup_cookie_free on every element and then frees the list nodes; the
  // cast fits soup_cookie_free to GDestroyNotify's signature.
  void operator()(GList* list) const { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
};
using CookieListPtr = std::unique_ptr<GList, FreeCookieList>;

// The script runs at document start, before the page's own scripts; the two null lists put no
// limit on which addresses it runs in. The local holder drops this function's reference once the
// manager has the script.
void add_script(WebKitUserContentManager* ucm, const std::string& source, WebKitUserContentInjectedFrames frames) {
  UserScriptPtr script(
      webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

// For example, not_applied("hide") gives "hide failed: the window is gone".
Error not_applied(std::string_view what) { return Error{std::string(what) + " failed: the window is gone"}; }

Cookie from_soup(SoupCookie* c) {
  Cookie out;
  out.name = soup_cookie_get_name(c);
  out.value = soup_cookie_get_value(c);
  // Domain and path may come back null and then become empty strings; name and value are copied as
  // they are.
  out.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
  out.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "";
  // A session cookie has no expiry, so expires keeps its default.
  if (GDateTime* expires = soup_cookie_get_expires(c)) {
    out.expires = g_date_time_to_unix(expires);
  }
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  // Any other policy value leaves same_site at its default.
  switch (soup_cookie_get_same_site_policy(c)) {
  case SOUP_SAME_SITE_POLICY_NONE: out.same_site = "None"; break;
  case SOUP_SAME_SITE_POLICY_LAX: out.same_site = "Lax"; break;
  case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = "Strict"; break;
  }
  return out;
}

SoupCookiePtr to_soup(const Cookie& c) {
  // A max age of -1 makes a session cookie; an expiry, when given, is set just below.
  SoupCookiePtr owned(soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1));
  auto* cookie = owned.get();
  if (c.expires) {
    DateTimePtr when(g_date_time_new_from_unix_utc(*c.expires));
    soup_cookie_set_expires(cookie, when.get());
  }
  soup_cookie_set_secure(cookie, c.secure);
  soup_cookie_set_http_only(cookie, c.http_only);
  // Matching is exact and case-sensitive: "lax", an empty string or any other text leaves the
  // policy libsoup gives a new cookie.
  if (c.same_site == "Lax") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  } else if (c.same_site == "Strict") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  } else if (c.same_site == "None") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE);
  }
  return owned;
}

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  auto* session = webkit_web_view_get_website_data_manager(view);
  return webkit_website_data_manager_get_cookie_manager(session);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  // The manager must exist before the view, since the view takes it at construction. The
  // application's page scripts go into every frame, then this window's init scripts into the top
  // frame only, in that order.
  auto ucm = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& s : app_.page_scripts()) {
    add_script(ucm.get(), s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  for (const auto& s : spec_.init_scripts) {
    add_script(ucm.get(), s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  // Every window's view shares the application's web context, so they share its registered
  // schemes.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager",
                                       ucm.get(), nullptr));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(spec_.width), static_cast<int>(spec_.height));
  // Hints are set only when at least one minimum is given; the other falls back to 0, so min_width
  // 400 alone gives a minimum of 400 by 0.
  if (spec_.min_width || spec_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec_.min_width.value_or(0));
    hints.min_height = static_cast<int>(spec_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, spec_.resizable);
  // The menu bar, once there is one, goes above the webview.
  box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // The view is packed at the end, so a bar packed at the start by set_menu_bar lands above it;
  // the view expands and fills the rest.
  gtk_box_pack_end(box_, GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));

  // Every lambda captures this; keeping each connection in handlers_ ties the connections to this
  // object's life.
  handlers_.push_back(SignalConnection::connect<gboolean(GtkWidget*, GdkEvent*)>(
      window_, "delete-event", [this](GtkWidget*, GdkEvent*) { return on_delete(); }));
  handlers_.push_back(SignalConnection::connect<void(WebKitWebView*, WebKitLoadEvent)>(
      view_, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) { on_load_changed(event); }));
  handlers_.push_back(
      SignalConnection::connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
          view_, "decide-policy",
          [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
            return on_decide_policy(decision, type);
          }));
  handlers_.push_back(SignalConnection::connect<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      view_, "create", [this](WebKitWebView*, WebKitNavigationAction* action) { return on_create(action); }));
}

// Windows live as long as the process; should one go, its handlers go with it.
GtkShellWindow::~GtkShellWindow() = default;

bool GtkShellWindow::on_main_thread() const { return app_.on_main_thread(); }

void GtkShellWindow::load(const std::string& address) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  webkit_web_view_load_uri(view_, address.c_str());
}

void GtkShellWindow::set_menu_bar(GtkWidget* bar, GObjectPtr<GtkAccelGroup> accelerators) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // The old bar is destroyed and the old group removed before the new ones go in; without the
  // removal, the old group's accelerators would stay active beside the new ones.
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
  }
  if (accelerators_) {
    gtk_window_remove_accel_group(window_, accelerators_.get());
  }
  menu_bar_ = bar;
  accelerators_ = std::move(accelerators);
  gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
  gtk_window_add_accel_group(window_, accelerators_.get());
  gtk_widget_show_all(bar);
}

Result<std::string> GtkShellWindow::url() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // A view that has loaded nothing has no URI; that gives an empty string, not an error.
  const char* uri = webkit_web_view_get_uri(view_);
  return std::string(uri ? uri : "");
}

Result<> GtkShellWindow::navigate(const url::Url& target) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  webkit_web_view_load_uri(view_, target.href().c_str());
  return {};
}

Result<> GtkShellWindow::set_zoom(double factor) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

double GtkShellWindow::zoom() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return webkit_web_view_get_zoom_level(view_);
}

Result<> GtkShellWindow::show() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<> GtkShellWindow::hide() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  if (!window_) {
    return std::unexpected(not_applied("hide"));
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<> GtkShellWindow::unminimize() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  gtk_window_deiconify(window_);
  return {};
}

Result<> GtkShellWindow::set_focus() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  gtk_window_present(window_);
  return {};
}

bool GtkShellWindow::is_visible() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::string GtkShellWindow::title() const {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

Result<> GtkShellWindow::set_title(std::string_view title) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  gtk_window_set_title(window_, std::string(title).c_str());
  return {};
}

Result<> GtkShellWindow::clear_all_browsing_data() {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  auto* manager = webkit_web_view_get_website_data_manager(view_);
  // A timespan of 0 clears data of any age. No callback is passed, so the call returns success
  // before the clearing has finished, and a failure goes unreported.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return {};
}

void GtkShellWindow::all_cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // done runs later, when the manager answers; an error yields only its message, and the list with
  // every cookie is freed when the callback returns.
  OnReady ready([done = std::move(done)](GObject* source, GAsyncResult* result) {
    ErrorPtr error;
    CookieListPtr list(
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
    if (error) {
      done(std::unexpected(Error{error.message()}));
      return;
    }
    std::vector<Cookie> cookies;
    for (GList* l = list.get(); l; l = l->next) {
      cookies.push_back(from_soup(static_cast<SoupCookie*>(l->data)));
    }
    done(std::move(cookies));
  });
  webkit_cookie_manager_get_all_cookies(cookie_manager(view_), nullptr, ready.callback(), ready.data());
}

void GtkShellWindow::set_cookie(const Cookie& cookie, std::function<void(Result<>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  auto c = to_soup(cookie);
  OnReady ready([done = std::move(done)](GObject* source, GAsyncResult* result) {
    ErrorPtr error;
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
    done(error ? Result<>(std::unexpected(Error{error.message()})) : Result<>());
  });
  webkit_cookie_manager_add_cookie(cookie_manager(view_), c.get(), nullptr, ready.callback(), ready.data());
}

void GtkShellWindow::delete_cookie(const Cookie& cookie, std::function<void(Result<>)> done) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // The store deletes only a cookie equal to one it holds, value included, and keeps a
  // domain cookie under its leading dot: the cookies of that name, path and domain (with
  // or without the dot, in any case) are looked up first and deleted as they are held.
  OnReady listed([target = cookie, done = std::move(done)](GObject* source, GAsyncResult* result) {
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    ErrorPtr error;
    CookieListPtr list(webkit_cookie_manager_get_all_cookies_finish(manager, result, error.out()));
    if (error) {
      done(std::unexpected(Error{error.message()}));
      return;
    }
    // held points into the listed cookies; equality is decided by same_cookie on the converted
    // copy.
    std::vector<SoupCookie*> doomed;
    for (GList* l = list.get(); l; l = l->next) {
      auto* held = static_cast<SoupCookie*>(l->data);
      if (same_cookie(from_soup(held), target)) {
        doomed.push_back(held);
      }
    }
    // Nothing matched: done reports success at once, without any delete.
    if (doomed.empty()) {
      done({});
      return;
    }
    // The count is shared by every delete callback, so done runs exactly once, after the last one;
    // with two matches it goes 2, then 1, then 0 and calls done. Delete failures are ignored.
    auto left = std::make_shared<std::size_t>(doomed.size());
    for (auto* held : doomed) {
      OnReady deleted([left, done](GObject* s, GAsyncResult* r) {
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(s), r, nullptr);
        if (--*left == 0) {
          done({});
        }
      });
      webkit_cookie_manager_delete_cookie(manager, held, nullptr, deleted.callback(), deleted.data());
    }
  });
  webkit_cookie_manager_get_all_cookies(cookie_manager(view_), nullptr, listed.callback(), listed.data());
}

void GtkShellWindow::run_script(std::string script) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // The length is passed, so the script may contain NUL bytes; no callback is given, so its result
  // and errors are discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean GtkShellWindow::on_delete() {
  // The window-event handler may set prevent_close; returning TRUE from delete-event stops GTK
  // from closing the window.
  WindowEvent event{.kind = WindowEventKind::close_requested, .prevent_close = false};
  app_.on_window_event(*this, event);
  return event.prevent_close ? TRUE : FALSE;
}

void GtkShellWindow::on_load_changed(WebKitLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (event == WEBKIT_LOAD_STARTED) {
    // The counter is bumped before the app hears of the load, so its handlers already see the new
    // document's number.
    ++generation_;
    app_.on_page_load(*this, PageLoad{.url = uri ? uri : "", .kind = PageLoadKind::started});
  } else if (event == WEBKIT_LOAD_FINISHED) {
    app_.on_page_load(*this, PageLoad{.url = uri ? uri : "", .kind = PageLoadKind::finished});
  }
}

gboolean GtkShellWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Other decisions, such as responses, get FALSE, which leaves them to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A second window is never granted.
    ask_new_window(action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // An address that fails to parse skips the handler, and the navigation is allowed.
  auto target = url::Url::parse(uri ? uri : "");
  // WebKitGTK gives a navigation action no word of the frame it is for: a sub-frame's
  // navigations come here as the main frame's do, and the handler decides them alike.
  if (target && spec_.on_navigation && !spec_.on_navigation(*target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // TRUE tells WebKit this handler has made the decision.
  webkit_policy_decision_use(decision);
  return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitNavigationAction* action) {
  ask_new_window(action);
  // Returning null makes WebKit create no view, so the request ends with the handler.
  return nullptr;
}

void GtkShellWindow::ask_new_window(WebKitNavigationAction* action) {
  // With no handler set, the request is dropped without a trace.
  if (!spec_.on_new_window) {
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A script that opens a window without an address, or with an empty one, asks for the
  // blank page, which WebKit leaves as an empty address.
  spec_.on_new_window(uri && *uri ? uri : "about:blank");
}

}  // namespace korvo::shell::gtk
