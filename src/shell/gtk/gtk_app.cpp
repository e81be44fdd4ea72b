#include "shell/gtk/gtk_app.hpp"
#include "shell/resources.hpp"

#include <cstdlib>

namespace korvo::shell::gtk {
namespace {

// The webview's own data (cookies, storage, caches) lives in the application's folders.
std::string data_folder(const char* base, const std::string& identifier) {
  return std::string(base) + "/" + identifier + "/webview";
}

void set_default_icon(const context::AppContext& ctx) {
  if (!ctx.default_window_icon) {
    return;
  }
  const auto& icon = *ctx.default_window_icon;
  BytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  gtk_window_set_default_icon(pixbuf.get());
}

Launch launch_of(const Options& options) {
  Launch launch{options.argv, {}};
  gchar* cwd = g_get_current_dir();
  launch.cwd = cwd;
  g_free(cwd);
  return launch;
}

}  // namespace

GtkApp::GtkApp(Builder&& builder, context::AppContext ctx, Options options)
    : AppBase(std::move(builder), std::move(ctx), std::make_unique<runtime::Runtime>()),
      options_(std::move(options)),
      desktop_(launch_of(options_)),
      main_thread_(std::this_thread::get_id()) {
  const auto& id = context().config.identifier;
  auto data_dir = data_folder(g_get_user_data_dir(), id);
  auto cache_dir = data_folder(g_get_user_cache_dir(), id);
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  auto* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
  auto cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
  register_schemes();
  set_default_icon(context());
}

GtkApp::~GtkApp() = default;

void GtkApp::register_schemes() {
  auto* ctx = web_context_.get();
  webkit_web_context_register_uri_scheme(
      ctx, "shell",
      [](WebKitURISchemeRequest* r, gpointer self) { handle_shell_request(*static_cast<GtkApp*>(self), r); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      ctx, "ipc", [](WebKitURISchemeRequest* r, gpointer self) { handle_ipc_request(*static_cast<GtkApp*>(self), r); },
      this, nullptr);
  auto* security = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {"shell", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowSpec spec) {
  if (window(spec.label)) {
    return std::unexpected(Error{"a window labelled `" + spec.label + "` already exists"});
  }
  std::string address = spec.url;
  if (!url::Url::parse(address)) {
    auto base = url::Url::parse("shell://localhost/");
    auto joined = base->join(address);
    if (!joined) {
      return std::unexpected(Error{"invalid window address `" + spec.url + "`: " + joined.error().message()});
    }
    address = joined->href();
  }
  auto w = std::make_shared<GtkShellWindow>(*this, std::move(spec));
  if (menu_) {
    if (auto r = attach_menu(*w, *menu_); !r) {
      return std::unexpected(r.error());
    }
  }
  by_view_[w->view()] = w;
  register_window(w);
  w->load(address);
  if (in_setup_) {
    shown_after_setup_.push_back(w);
  } else {
    gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
  }
  return w;
}

std::shared_ptr<GtkShellWindow> GtkApp::window_for(WebKitWebView* view) const {
  auto it = by_view_.find(view);
  return it == by_view_.end() ? nullptr : it->second.lock();
}

void GtkApp::on_page_load(GtkShellWindow& w, const PageLoad& load) {
  page_load(w, load);
#if KORVO_TEST_HOOKS
  if (!control_started_ && load.kind == PageLoadKind::finished && !options_.control_socket.empty()) {
    control_started_ = true;
    control_ = start_control_socket(*this);
  }
#endif
}

void GtkApp::run_on_main(std::function<void()> fn) {
  // An idle source keeps the order of posting and is safe to add from any thread. The
  // count goes down as the work starts, so that what it does at once overtakes nothing.
  main_work_.fetch_add(1, std::memory_order_acq_rel);
  add_idle(G_PRIORITY_DEFAULT, [this, fn = std::move(fn)]() -> gboolean {
    main_work_.fetch_sub(1, std::memory_order_acq_rel);
    fn();
    return G_SOURCE_REMOVE;
  });
}

void GtkApp::exit(int status) {
  run_on_main([this, status] {
    exit_status_ = status;
    gtk_main_quit();
  });
}

Result<std::filesystem::path> GtkApp::resource_dir() const {
  if (!options_.resource_dir.empty()) {
    return options_.resource_dir;
  }
  return resources_beside_executable();
}

void GtkApp::run() {
  run_on_main([this] {
    // Nothing is drawn while the setup step runs, so holding its windows back until it
    // ends changes nothing the user sees; showing one at once would give the page a first
    // size without the menu bar, and WebKit a second backing store for the size after it.
    in_setup_ = true;
    run_setup();
    in_setup_ = false;
    for (const auto& w : std::exchange(shown_after_setup_, {})) {
      gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
    }
  });
  gtk_main();
  // The HTTP client and the other threads that resume tasks stop before the workers, so
  // nothing runs or posts into the pool while the process ends; a child process still
  // running on the blocking pool is not waited for.
  runtime().stop();
  std::fflush(stdout);
  std::fflush(stderr);
  // The process ends here: state objects and pending tasks are not torn down one by one.
  std::_Exit(exit_status_);
}

bool init() { return gtk_init_check(nullptr, nullptr); }

Result<std::unique_ptr<App>> build(Builder&& builder, context::AppContext context, Options options) {
  return std::make_unique<GtkApp>(std::move(builder), std::move(context), std::move(options));
}

void run(std::unique_ptr<App> app) {
  auto* gtk_app = dynamic_cast<GtkApp*>(app.release());
  gtk_app->run();
}

}  // namespace korvo::shell::gtk
