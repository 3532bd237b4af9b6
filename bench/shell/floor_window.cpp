// The cold-start floor: the least a GTK + WebKitGTK program does to show a page, a 420 x 525
// window with one web view and an inline page on the interface's background. Closing the window
// ends the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "html,body{margin:0;background:#121212;color:#f2f2f2;font:600 22px sans-serif}"
    "h1{margin:0;padding:56px 24px 8px;font-size:22px}p{margin:0;padding:0 24px;color:#9a9a9a;font-size:14px}"
    "</style></head><body><h1>Sign in to your station</h1>"
    "<p>We send a 6-digit code to your station email.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "briVex floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 525);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
