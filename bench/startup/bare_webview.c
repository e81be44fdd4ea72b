/* The floor for the start-up benchmark: a bare WebKitGTK program that opens one window
 * and loads the same page from a custom scheme, serving the files of a folder. When the
 * first load has finished it creates the file named by BARE_READY. */
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

/* The folder named on the command line; every request path is resolved under it. */
static const char *root;

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  /* An empty path or '/' maps to /index.html. */
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  char *file = g_build_filename(root, path, NULL);
  gchar *contents = NULL;
  gsize length = 0;
  /* Any path that can't be read falls back to index.html, so an unknown path is answered with the
     page. */
  if (!g_file_get_contents(file, &contents, &length, NULL)) {
    g_free(file);
    file = g_build_filename(root, "index.html", NULL);
    g_file_get_contents(file, &contents, &length, NULL);
  }
  /* The type follows the suffix of the file actually read: /app.js gives text/javascript, and a
     fallback to index.html gives text/html. */
  const char *type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                     : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                                                      : "text/html";
  /* The stream takes ownership of contents and frees it with g_free; the length is also passed to
     finish as the stream size. */
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
  (void)view;
  (void)unused;
  /* Static, so the ready file is written only on the first WEBKIT_LOAD_FINISHED; later finished
     loads and other events return at once. */
  static gboolean done = FALSE;
  if (event != WEBKIT_LOAD_FINISHED || done) return;
  done = TRUE;
  const char *ready = g_getenv("BARE_READY");
  /* Creates or empties the file at the path in BARE_READY; without the variable, the load
     finishing leaves no mark. */
  if (ready) g_file_set_contents(ready, "", 0, NULL);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare-webview <page folder>\n");
    return 2;
  }
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "shell", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "shell");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "shell");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  /* 1400 by 900 is the default size the window opens at. */
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  /* Closing the window ends gtk_main, so main returns 0. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "shell://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
