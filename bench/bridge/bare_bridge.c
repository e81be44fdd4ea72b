/* The floor for the bridge benchmark: a bare WebKitGTK program whose custom scheme takes
 * a large POST from its page, either never touching the body ("ignore": what WebKit itself
 * costs before any handler runs) or reading it whole ("read": WebKit's own handling of an
 * upload). Its main loop answers a ping line on a unix socket, so that the benchmark script
 * measures its stalls exactly as it measures the real program's through the control socket.
 *
 *   bare-bridge <socket path> <ignore|read>
 * Socket lines: "ping" is answered "pong"; "js " and base64 text runs the text as an async
 * function body in the page and is answered with the JSON text of its value. */
#include "bare_webkit.h"

#include <gio/gunixsocketaddress.h>

#include <stdio.h>
#include <string.h>

static gboolean read_bodies;
static WebKitWebView *view;

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  if (strcmp(webkit_uri_scheme_request_get_path(request), "/post") != 0) {
    bare_finish_text(request, "<!doctype html><html><body>bench</body></html>", "text/html", "*");
    return;
  }
  GInputStream *body = read_bodies ? webkit_uri_scheme_request_get_http_body(request) : NULL;
  if (!body) {
    bare_finish_text(request, "null", "application/json", "*");
    return;
  }
  bare_read_body_then_answer(request, body, "*");
  g_object_unref(body);
}

typedef struct {
  GSocketConnection *connection;
  GDataInputStream *in;
  char line[4096];
} Client;

static void next_line(Client *client);

static void reply(Client *client, const char *text) {
  GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  g_output_stream_write_all(out, text, strlen(text), NULL, NULL, NULL);
  g_output_stream_write_all(out, "\n", 1, NULL, NULL, NULL);
}

static void evaluated(GObject *source, GAsyncResult *result, gpointer data) {
  Client *client = data;
  GError *error = NULL;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    gchar *text = g_strdup_printf("{\"error\":\"%s\"}", error->message);
    reply(client, text);
    g_free(text);
    g_error_free(error);
  } else {
    char *json = jsc_value_to_json(value, 0);
    reply(client, json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  next_line(client);
}

static void line_read(GObject *source, GAsyncResult *result, gpointer data) {
  Client *client = data;
  gsize length = 0;
  char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, NULL);
  if (!line) {
    g_object_unref(client->in);
    g_object_unref(client->connection);
    g_free(client);
    return;
  }
  if (strcmp(line, "ping") == 0) {
    reply(client, "pong");
    next_line(client);
  } else if (g_str_has_prefix(line, "js ")) {
    gsize size = 0;
    guchar *js = g_base64_decode(line + 3, &size);
    gchar *text = g_strndup((const gchar *)js, size);
    webkit_web_view_call_async_javascript_function(view, text, -1, NULL, NULL, NULL, NULL, evaluated, client);
    g_free(text);
    g_free(js);
  } else {
    reply(client, "{\"error\":\"bad line\"}");
    next_line(client);
  }
  g_free(line);
}

static void next_line(Client *client) {
  g_data_input_stream_read_line_async(client->in, G_PRIORITY_DEFAULT, NULL, line_read, client);
}

static gboolean on_incoming(GSocketService *service, GSocketConnection *connection, GObject *source, gpointer unused) {
  (void)service;
  (void)source;
  (void)unused;
  Client *client = g_new0(Client, 1);
  client->connection = g_object_ref(connection);
  client->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  next_line(client);
  return TRUE;
}

static void on_load(WebKitWebView *web_view, WebKitLoadEvent event, gpointer path) {
  (void)web_view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  GSocketService *service = g_socket_service_new();
  GSocketAddress *address = g_unix_socket_address_new(path);
  g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                NULL, NULL, NULL);
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), NULL);
  g_socket_service_start(service);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare-bridge <socket path> <ignore|read>\n");
    return 2;
  }
  read_bodies = strcmp(argv[2], "read") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), argv[1]);
  webkit_web_view_load_uri(view, "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
