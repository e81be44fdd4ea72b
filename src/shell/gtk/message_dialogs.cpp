// Message and file-open dialogs: shown without a nested main loop; the answer comes with
// the response. Each answers at most once: with the choice, or as dismissed when the user
// closes it. A dialog that goes without any response (a parent window that goes takes its
// message dialogs along) drops its answer, and the caller's own guarantee for a dropped
// answer takes over (a page command's responder rejects), so no page promise waits for a
// dialog that is gone.
#include "shell/gtk/gtk_app.hpp"

namespace korvo::shell::gtk {
namespace {

// The answer of one dialog, owned by the closure of the dialog's response handler, which
// lives as long as the dialog.
template <class Choice>
class DialogAnswer {
public:
  explicit DialogAnswer(std::function<void(Choice)> done) : done_(std::move(done)) {}
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  // The answer to give once the dialog is put away; later calls get nothing to call.
  std::function<void(Choice)> take() { return std::exchange(done_, nullptr); }

private:
  std::function<void(Choice)> done_;
};

// What the response handler of a message dialog holds; it goes when the dialog goes,
// and the dialog's entry with it.
class MessageResponse {
public:
  MessageResponse(std::vector<std::string> buttons, std::function<void(std::optional<std::string>)> done,
                  std::function<void()> forget)
      : buttons_(std::move(buttons)), answer_(std::move(done)), forget_(std::move(forget)) {}
  MessageResponse(const MessageResponse&) = delete;
  MessageResponse& operator=(const MessageResponse&) = delete;
  ~MessageResponse() { forget_(); }

  void respond(GtkDialog* dialog, int response) {
    std::optional<std::string> chosen;
    if (response >= 0 && static_cast<std::size_t>(response) < buttons_.size()) {
      chosen = buttons_[static_cast<std::size_t>(response)];
    }
    auto finish = answer_.take();
    // Drops this handler's connection; GLib keeps its closure, this object, until the
    // handler returns.
    forget_();
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (finish) {
      finish(std::move(chosen));
    }
  }

private:
  std::vector<std::string> buttons_;
  DialogAnswer<std::optional<std::string>> answer_;
  std::function<void()> forget_;
};

// The file names a file chooser hands over: the list and every name are ours.
struct FreeFilenames {
  void operator()(GSList* files) const { g_slist_free_full(files, g_free); }
};
using FilenamesPtr = std::unique_ptr<GSList, FreeFilenames>;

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

  auto response = SignalConnection::connect<void(GtkDialog*, int)>(
      widget, "response", [r = std::make_unique<MessageResponse>(dialog.buttons, std::move(done), [this, widget] {
                             std::erase_if(dialogs_, [widget](const ShownDialog& d) { return d.widget == widget; });
                           })](GtkDialog* d, int id) { r->respond(d, id); });
  dialogs_.push_back({widget, dialog.buttons, std::move(response)});
  gtk_widget_show_all(widget);
}

bool GtkApp::answer_message(const std::string& button) {
  if (dialogs_.empty()) {
    return false;
  }
  // The response forgets the dialog: nothing of the entry is used after it.
  GtkWidget* widget = dialogs_.back().widget;
  const auto buttons = dialogs_.back().buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == button) {
      gtk_dialog_response(GTK_DIALOG(widget), static_cast<int>(i));
      return true;
    }
  }
  return false;
}

std::size_t GtkApp::destroy_dialogs() {
  std::vector<GtkWidget*> widgets;
  widgets.reserve(dialogs_.size());
  for (const auto& d : dialogs_) {
    widgets.push_back(d.widget);
  }
  // Each message dialog forgets itself as it goes.
  for (auto* w : widgets) {
    gtk_widget_destroy(w);
  }
  auto choosers = std::exchange(choosers_, {});
  for (auto& c : choosers) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(c.chooser.get()));
  }
  return widgets.size() + choosers.size();
}

void GtkApp::show_open(OpenDialog dialog, std::function<void(std::vector<std::string>)> done) {
  auto main = window("main");
  auto* parent = main ? dynamic_cast<GtkShellWindow*>(main.get())->gtk_window() : nullptr;
  auto action = dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      dialog.title.empty() ? nullptr : dialog.title.c_str(), parent, action, nullptr, nullptr));
  auto* native = chooser.get();
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), dialog.multiple);
  if (!dialog.default_path.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), dialog.default_path.c_str());
  }
  auto response = SignalConnection::connect<void(GtkNativeDialog*, int)>(
      native, "response",
      [this, answer = std::make_unique<DialogAnswer<std::vector<std::string>>>(std::move(done))](GtkNativeDialog* d,
                                                                                                 int id) {
        std::vector<std::string> chosen;
        if (id == GTK_RESPONSE_ACCEPT) {
          FilenamesPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
          for (GSList* f = files.get(); f; f = f->next) {
            chosen.emplace_back(static_cast<char*>(f->data));
          }
        }
        auto finish = answer->take();
        // Drops this handler and the dialog; GLib keeps the closure until it returns.
        std::erase_if(choosers_, [d](const ShownChooser& c) { return GTK_NATIVE_DIALOG(c.chooser.get()) == d; });
        if (finish) {
          finish(std::move(chosen));
        }
      });
  choosers_.push_back({std::move(chooser), std::move(response)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace korvo::shell::gtk
