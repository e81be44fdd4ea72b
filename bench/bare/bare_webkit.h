/* What the bare WebKitGTK floors of the benchmarks share: answering a custom-scheme request
 * with a text, reading a request's body whole before answering, and printing the page's
 * result before quitting. */
#ifndef BENCH_BARE_WEBKIT_H
#define BENCH_BARE_WEBKIT_H

#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

/* Answers with `text` of the given type, letting `allow_origin` read it. */
static inline void bare_finish_text(WebKitURISchemeRequest *request, const char *text, const char *type,
                                    const char *allow_origin) {
  gsize length = strlen(text);
  GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(text), (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

typedef struct {
  WebKitURISchemeRequest *request;
  GOutputStream *sink;
  const char *allow_origin;
} BareBodyRead;

static inline void bare_body_read(GObject *source, GAsyncResult *result, gpointer data) {
  BareBodyRead *read = data;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, NULL);
  bare_finish_text(read->request, "null", "application/json", read->allow_origin);
  g_object_unref(read->sink);
  g_object_unref(read->request);
  g_free(read);
}

/* Reads the whole body into memory, as a real command does, then answers "null". */
static inline void bare_read_body_then_answer(WebKitURISchemeRequest *request, GInputStream *body,
                                              const char *allow_origin) {
  BareBodyRead *read = g_new0(BareBodyRead, 1);
  read->request = g_object_ref(request);
  read->sink = g_memory_output_stream_new_resizable();
  read->allow_origin = allow_origin;
  g_output_stream_splice_async(read->sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, G_PRIORITY_DEFAULT, NULL,
                               bare_body_read, read);
}

/* The "result" message handler: prints the page's result line and ends the main loop. */
static inline void bare_print_result(WebKitUserContentManager *ucm, WebKitJavascriptResult *result, gpointer unused) {
  (void)ucm;
  (void)unused;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

#endif
