/* The floor for the chat benchmark: a bare WebKitGTK program that sends the same request
 * lines to the same fake daemon, reads its answer lines on a thread of its own and hands
 * each one, as it came, to the page as the same event script the real window runs, one
 * main-loop idle call per line. The page runs the same measuring script; the result
 * object is printed as JSON.
 *
 * usage: bare-chat SOCKET MEASURE_JS PAGE_JS */
#include "bare_webkit.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char *socket_path;
static WebKitWebView *view;

static const char *chat_send_line =
    "{\"method\":\"chat_send\",\"params\":{\"chat_session_id\":\"2f0c6f9e-6c49-4f3b-9d61-7a0b1c2d3e4f\","
    "\"message_id\":\"0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11\",\"content\":\"bench\"}}\n";
static const char *chat_warm_line =
    "{\"method\":\"chat_warm\",\"params\":{\"chat_session_id\":\"3a1d7e0f-7d5a-4a4c-8e72-8b1c2d3e4f50\"}}\n";

static gboolean run_event(gpointer data) {
  gchar *script = data;
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
  return G_SOURCE_REMOVE;
}

static void deliver(const char *line, size_t length) {
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r' || line[length - 1] == ' ')) length--;
  gchar *script = g_strdup_printf(
      "window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.event({\"event\":\"chat://frame\",\"id\":1,"
      "\"payload\":%.*s})",
      (int)length, line);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_event, script, NULL);
}

/* Reads answer lines until the daemon closes; a line may span reads. */
static gpointer read_answers(gpointer data) {
  int fd = GPOINTER_TO_INT(data);
  GString *pending = g_string_new(NULL);
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < (size_t)n; i++) {
      if (buffer[i] != '\n') continue;
      if (pending->len) {
        g_string_append_len(pending, buffer + start, (gssize)(i - start));
        deliver(pending->str, pending->len);
        g_string_truncate(pending, 0);
      } else {
        deliver(buffer + start, i - start);
      }
      start = i + 1;
    }
    g_string_append_len(pending, buffer + start, (gssize)((size_t)n - start));
  }
  g_string_free(pending, TRUE);
  close(fd);
  return NULL;
}

static void on_send(WebKitUserContentManager *ucm, WebKitJavascriptResult *result, gpointer unused) {
  (void)ucm;
  (void)unused;
  char *method = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const char *line = strcmp(method, "chat_warm") == 0 ? chat_warm_line : chat_send_line;
  g_free(method);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  g_strlcpy(address.sun_path, socket_path, sizeof address.sun_path);
  if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0 ||
      write(fd, line, strlen(line)) != (ssize_t)strlen(line)) {
    fprintf(stderr, "bare-chat: cannot reach the fake daemon at %s\n", socket_path);
    exit(1);
  }
  g_thread_unref(g_thread_new("answers", read_answers, GINT_TO_POINTER(fd)));
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bare-chat SOCKET MEASURE_JS PAGE_JS\n");
    return 2;
  }
  socket_path = argv[1];
  gchar *measure, *page_js;
  if (!g_file_get_contents(argv[2], &measure, NULL, NULL) || !g_file_get_contents(argv[3], &page_js, NULL, NULL)) {
    return 1;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "send");
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  g_signal_connect(ucm, "script-message-received::send", G_CALLBACK(on_send), NULL);
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(bare_print_result), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar *page = g_strdup_printf("<!doctype html><html><body><script>%s\n%s</script></body></html>", measure, page_js);
  webkit_web_view_load_html(view, page, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
