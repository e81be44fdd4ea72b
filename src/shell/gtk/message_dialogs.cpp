// Message dialogs: shown without a nested main loop; the answer comes with the response.
#include "shell/gtk/gtk_app.hpp"

namespace korvo::shell::gtk {
namespace {

struct Pending {
  GtkApp* app;
  std::vector<std::string> buttons;
  std::function<void(std::optional<std::string>)> done;
};

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

}  // namespace

void GtkApp::show_message(MessageDialog dialog, std::function<void(std::optional<std::string>)> done) {
  auto main = window("main");
  auto* parent = main ? dynamic_cast<GtkShellWindow*>(main.get())->gtk_window() : nullptr;
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                                             GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  if (!dialog.title.empty()) {
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  }
  if (dialog.buttons.empty()) {
    dialog.buttons.push_back("Ok");
  }
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  auto* pending = new Pending{this, dialog.buttons, std::move(done)};
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::erase_if(p->app->dialogs_, [d](const ShownDialog& o) { return o.widget == GTK_WIDGET(d); });
                     std::optional<std::string> chosen;
                     if (response >= 0 && static_cast<std::size_t>(response) < p->buttons.size()) {
                       chosen = p->buttons[static_cast<std::size_t>(response)];
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     p->done(chosen);
                   }),
                   pending);
  dialogs_.push_back({widget, dialog.buttons});
  gtk_widget_show_all(widget);
}

bool GtkApp::answer_message(const std::string& button) {
  if (dialogs_.empty()) {
    return false;
  }
  const auto& open = dialogs_.back();
  for (std::size_t i = 0; i < open.buttons.size(); ++i) {
    if (open.buttons[i] == button) {
      gtk_dialog_response(GTK_DIALOG(open.widget), static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void GtkApp::show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) {
  auto main = window("main");
  auto* parent = main ? dynamic_cast<GtkShellWindow*>(main.get())->gtk_window() : nullptr;
  auto action = dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog.title.empty() ? nullptr : dialog.title.c_str(), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
  if (!dialog.default_path.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dialog.default_path.c_str());
  }
  auto* pending = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::string>)>> finish(
                         static_cast<std::function<void(std::vector<std::string>)>*>(data));
                     std::vector<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         chosen.emplace_back(static_cast<char*>(f->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     g_object_unref(d);
                     (*finish)(std::move(chosen));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace korvo::shell::gtk
