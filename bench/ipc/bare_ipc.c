/* The floor for the IPC benchmark: a bare WebKitGTK program whose page calls native code
 * two ways, a script message handler with reply and a POST to a custom scheme, with the
 * same measuring script as the real program. Prints the result object as JSON. */
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static gchar *measure_js;

static const char *page_template =
    "<!doctype html><html><body><script>%s\n"
    "(async () => {\n"
    "  const post = (body) => fetch('bench://localhost/echo', { method: 'POST', body }).then(async (r) => {\n"
    "    const t = await r.text(); return t.length ? JSON.parse(t) : null; });\n"
    "  const roads = {\n"
    "    'message handler': { small: () => window.webkit.messageHandlers.bench.postMessage('{}') },\n"
    "    'scheme POST': { small: () => post('{}'), big: (bytes) => post(bytes) },\n"
    "  };\n"
    "  const r = await korvoIpcMeasure(roads, %d, %d);\n"
    "  window.webkit.messageHandlers.result.postMessage(JSON.stringify(r));\n"
    "})();\n"
    "</script></body></html>";

static int rounds = 2000, big_rounds = 20;

static void finish_text(WebKitURISchemeRequest *request, const char *text, const char *type) {
  gsize length = strlen(text);
  GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(text), (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "bench://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

typedef struct {
  WebKitURISchemeRequest *request;
  GOutputStream *sink;
} Echo;

static void body_read(GObject *source, GAsyncResult *result, gpointer data) {
  Echo *echo = data;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, NULL);
  finish_text(echo->request, "null", "application/json");
  g_object_unref(echo->sink);
  g_object_unref(echo->request);
  g_free(echo);
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (strcmp(path, "/echo") == 0) {
    /* Read the whole body, as a real command does, before answering. */
    GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
      finish_text(request, "null", "application/json");
      return;
    }
    Echo *echo = g_new0(Echo, 1);
    echo->request = g_object_ref(request);
    echo->sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(echo->sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, G_PRIORITY_DEFAULT, NULL,
                                 body_read, echo);
    g_object_unref(body);
    return;
  }
  gchar *page = g_strdup_printf(page_template, measure_js, rounds, big_rounds);
  finish_text(request, page, "text/html");
  g_free(page);
}

static gboolean on_bench(WebKitUserContentManager *ucm, JSCValue *value, WebKitScriptMessageReply *reply,
                         gpointer unused) {
  (void)ucm;
  (void)value;
  (void)unused;
  JSCValue *null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

static void on_result(WebKitUserContentManager *ucm, WebKitJavascriptResult *result, gpointer unused) {
  (void)ucm;
  (void)unused;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare-ipc <measure.js> [rounds] [big rounds]\n");
    return 2;
  }
  if (!g_file_get_contents(argv[1], &measure_js, NULL, NULL)) return 1;
  if (argc > 2) rounds = atoi(argv[2]);
  if (argc > 3) big_rounds = atoi(argv[3]);
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_bench), NULL);
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(on_result), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
