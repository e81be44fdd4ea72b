/* The floor for the IPC benchmark: a bare WebKitGTK program whose page calls native code
 * two ways, a script message handler with reply and a POST to a custom scheme, with the
 * same measuring script as the real program. Prints the result object as JSON. */
#include "bare_webkit.h"

#include <stdio.h>
#include <string.h>

/* Holds the text of the measuring-script file named by the first argument. It is read once in main
   before any page is served, and every page splices it in ahead of the inline script that calls
   it. */
static gchar *measure_js;

/* A printf format with three holes: the measuring script, then the rounds and the big rounds. The
   page defines two roads. The message-handler road has only a small call, which posts '{}'. The
   scheme road posts either '{}' or the given bytes to /echo and parses any non-empty answer as
   JSON. Whatever korvoIpcMeasure resolves to goes to the result handler as one JSON string. */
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

/* Defaults for the counts written into the page; main replaces them from the second and third
   arguments when those are given. */
static int rounds = 2000, big_rounds = 20;

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (strcmp(path, "/echo") == 0) {
    /* Read the whole body, as a real command does, before answering. */
    GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
    /* A request with no body still gets an answer, the text null, so the page's fetch completes
       and parses it to null. */
    if (!body) {
      bare_finish_text(request, "null", "application/json", "bench://localhost");
      return;
    }
    bare_read_body_then_answer(request, body, "bench://localhost");
    /* The caller owns the stream returned by get_http_body, so this reference is dropped once it
       has been handed on. */
    g_object_unref(body);
    return;
  }
  /* The page is built fresh on each request from the values main set before loading; with the
     defaults the call becomes korvoIpcMeasure(roads, 2000, 20). */
  gchar *page = g_strdup_printf(page_template, measure_js, rounds, big_rounds);
  bare_finish_text(request, page, "text/html", "bench://localhost");
  g_free(page);
}

/* Replies to each 'bench' message with a JavaScript null made in the sender's context, whatever
   the message held. Returning TRUE tells WebKit this handler has taken the reply. */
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

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare-ipc <measure.js> [rounds] [big rounds]\n");
    return 2;
  }
  /* Exits with 1 if the script file can't be read; its contents stay allocated for the life of the
     process. */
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
  /* 'bench' is registered with reply so the page's postMessage resolves with what on_bench
     returns; 'result' only delivers the final JSON. */
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_bench), NULL);
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(bare_print_result), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  /* This load reaches serve with the path '/', which is not /echo, so it is answered with the
     page. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
