#include "popup_repaint.hpp"

#include <gtk/gtk.h>

namespace brivex_studio_lib::shell {

namespace {

gboolean on_unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer view) {
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  // The redraw comes with the next frame, after the popup's unmap has reached the X server.
  if (GTK_IS_WINDOW(widget) &&
      gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP) {
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
  return TRUE;  // stays for every later popup
}

}  // namespace

void repaint_after_popups(WebKitWebView* view) {
  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, &on_unmap, view,
                             nullptr);
}

}  // namespace brivex_studio_lib::shell
