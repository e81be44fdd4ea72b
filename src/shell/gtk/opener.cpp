// The opener: a URL goes to the desktop's default handler for its scheme.
#include "shell/gtk/gtk_app.hpp"
#include "shell/main_thread_check.hpp"

namespace korvo::shell::gtk {

Result<> GtkApp::open_url(const std::string& text) {
  KORVO_EXPECT_MAIN_THREAD(on_main_thread());
  // The handler is the one registered for the scheme that the parser read, not what GIO
  // would make of the text; the text itself reaches the handler unchanged, as one
  // argument of a process started without a shell.
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    return std::unexpected(Error{"invalid URL: " + parsed.error().message()});
  }
  std::string scheme(parsed->scheme());
  auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (!handler) {
    return std::unexpected(Error{"no application is set to open " + scheme + " links"});
  }
  auto context = GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(gdk_display_get_default()));
  GList uris{const_cast<char*>(text.c_str()), nullptr, nullptr};
  ErrorPtr error;
  if (!g_app_info_launch_uris(handler.get(), &uris, G_APP_LAUNCH_CONTEXT(context.get()), error.out())) {
    return std::unexpected(Error{error.message()});
  }
  return {};
}

}  // namespace korvo::shell::gtk
