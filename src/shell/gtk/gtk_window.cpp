#include "shell/gtk/gtk_app.hpp"

#include <libsoup/soup.h>

namespace korvo::shell::gtk {
namespace {

void add_script(WebKitUserContentManager* ucm, const std::string& source, WebKitUserContentInjectedFrames frames) {
  auto* script = webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

Error not_applied(std::string_view what) { return Error{std::string(what) + " failed: the window is gone"}; }

Cookie from_soup(SoupCookie* c) {
  Cookie out;
  out.name = soup_cookie_get_name(c);
  out.value = soup_cookie_get_value(c);
  out.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
  out.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "";
  if (GDateTime* expires = soup_cookie_get_expires(c)) {
    out.expires = g_date_time_to_unix(expires);
  }
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_NONE: out.same_site = "None"; break;
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = "Lax"; break;
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = "Strict"; break;
  }
  return out;
}

SoupCookie* to_soup(const Cookie& c) {
  auto* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1);
  if (c.expires) {
    GDateTime* when = g_date_time_new_from_unix_utc(*c.expires);
    soup_cookie_set_expires(cookie, when);
    g_date_time_unref(when);
  }
  soup_cookie_set_secure(cookie, c.secure);
  soup_cookie_set_http_only(cookie, c.http_only);
  if (c.same_site == "Lax") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  } else if (c.same_site == "Strict") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  } else if (c.same_site == "None") {
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_NONE);
  }
  return cookie;
}

WebKitCookieManager* cookie_manager(WebKitWebView* view) {
  auto* session = webkit_web_view_get_website_data_manager(view);
  return webkit_website_data_manager_get_cookie_manager(session);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  auto* ucm = webkit_user_content_manager_new();
  for (const auto& s : app_.page_scripts()) {
    add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  for (const auto& s : spec_.init_scripts) {
    add_script(ucm, s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager",
                                       ucm, nullptr));
  g_object_unref(ucm);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(spec_.width), static_cast<int>(spec_.height));
  if (spec_.min_width || spec_.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec_.min_width.value_or(0));
    hints.min_height = static_cast<int>(spec_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, spec_.resizable);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

GtkShellWindow::~GtkShellWindow() {
  // Windows live as long as the process; should one go, it takes its handlers with it.
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
  }
}

void GtkShellWindow::load(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

Result<std::string> GtkShellWindow::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return std::string(uri ? uri : "");
}

Result<> GtkShellWindow::navigate(const url::Url& target) {
  webkit_web_view_load_uri(view_, target.href().c_str());
  return {};
}

Result<> GtkShellWindow::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

double GtkShellWindow::zoom() const { return webkit_web_view_get_zoom_level(view_); }

Result<> GtkShellWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<> GtkShellWindow::hide() {
  if (!window_) {
    return std::unexpected(not_applied("hide"));
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<> GtkShellWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

Result<> GtkShellWindow::set_focus() {
  gtk_window_present(window_);
  return {};
}

bool GtkShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

std::string GtkShellWindow::title() const {
  const char* t = gtk_window_get_title(window_);
  return t ? t : "";
}

Result<> GtkShellWindow::set_title(std::string_view title) {
  gtk_window_set_title(window_, std::string(title).c_str());
  return {};
}

Result<> GtkShellWindow::clear_all_browsing_data() {
  auto* manager = webkit_web_view_get_website_data_manager(view_);
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
  return {};
}

void GtkShellWindow::cookies_for(const url::Url& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  auto* pending = new std::function<void(Result<std::vector<Cookie>>)>(std::move(done));
  webkit_cookie_manager_get_cookies(
      cookie_manager(view_), url.href().c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::vector<Cookie>>)>> done_fn(
            static_cast<std::function<void(Result<std::vector<Cookie>>)>*>(data));
        ErrorPtr error;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        if (error) {
          (*done_fn)(std::unexpected(Error{error.message()}));
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* l = list; l; l = l->next) {
          cookies.push_back(from_soup(static_cast<SoupCookie*>(l->data)));
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*done_fn)(std::move(cookies));
      },
      pending);
}

void GtkShellWindow::set_cookie(const Cookie& cookie) {
  SoupCookie* c = to_soup(cookie);
  webkit_cookie_manager_add_cookie(cookie_manager(view_), c, nullptr, nullptr, nullptr);
  soup_cookie_free(c);
}

void GtkShellWindow::delete_cookie(const Cookie& cookie) {
  SoupCookie* c = to_soup(cookie);
  webkit_cookie_manager_delete_cookie(cookie_manager(view_), c, nullptr, nullptr, nullptr);
  soup_cookie_free(c);
}

void GtkShellWindow::run_script(std::string script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  WindowEvent event{.kind = WindowEventKind::close_requested, .prevent_close = false};
  w->app_.on_window_event(*w, event);
  return event.prevent_close ? TRUE : FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    ++w->generation_;
    w->app_.on_page_load(*w, PageLoad{.url = uri ? uri : "", .kind = PageLoadKind::started});
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->app_.on_page_load(*w, PageLoad{.url = uri ? uri : "", .kind = PageLoadKind::finished});
  }
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto target = url::Url::parse(uri ? uri : "");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A second window is never granted.
    if (target && w->spec_.on_new_window) {
      w->spec_.on_new_window(*target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (target && w->spec_.on_navigation && !w->spec_.on_navigation(*target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (auto target = url::Url::parse(uri ? uri : ""); target && w->spec_.on_new_window) {
    w->spec_.on_new_window(*target);
  }
  return nullptr;
}

}  // namespace korvo::shell::gtk
