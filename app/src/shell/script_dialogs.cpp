#include "script_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace brivex_studio_lib::shell {

namespace {

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* request) const { webkit_script_dialog_unref(request); }
};

// The page's request, held until the operator answers. Closing it lets the page go on; a box
// that goes away unanswered (its window destroyed) closes it as declined.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitScriptDialog* request)
      : request_(webkit_script_dialog_ref(request)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() { answer(false); }

  void answer(bool accepted) {
    if (!request_) return;
    if (webkit_script_dialog_get_dialog_type(request_.get()) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(request_.get(), accepted);
    }
    webkit_script_dialog_close(request_.get());
    request_.reset();
  }

 private:
  std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref> request_;
};

// The dark variant of the built-in theme, given to the box's own widgets only: a process-wide
// dark preference would also reach the page (its colour-scheme queries) and the window's theme
// answer.
void make_dark(GtkWidget* widget) {
  GtkCssProvider* dark = gtk_css_provider_get_named("Adwaita", "dark");
  if (dark == nullptr) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(dark),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget),
                         [](GtkWidget* child, gpointer) { make_dark(child); }, nullptr);
  }
}

}  // namespace

void ScriptDialogs::serve(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(&ScriptDialogs::on_script_dialog), this);
}

gboolean ScriptDialogs::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request,
                                         gpointer self) {
  // WebKit's automation answers only the boxes WebKit shows itself.
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(box), static_cast<ScriptDialogs*>(self)->title_.c_str());
  // WebKit's own buttons and answers: an alert is closed, a confirm cancelled or accepted.
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), "_Close", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  }
  make_dark(box);

  // Answered without a nested main loop: the page waits on its request, the shell does not.
  g_signal_connect_data(
      box, "response",
      G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer pending) {
        static_cast<PendingRequest*>(pending)->answer(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(answered));
      }),
      new PendingRequest(request),
      [](gpointer pending, GClosure*) { delete static_cast<PendingRequest*>(pending); },
      GConnectFlags{});
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace brivex_studio_lib::shell
