/*
 * Shows a native folder chooser modal to the shell window and hands the chosen path, or nothing,
 * to the caller's answer, all on the GTK main thread reached through dispatch.
 */
#include "folder_chooser.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "main_thread.hpp"
#include "window_shell.hpp"

namespace brivex_studio_lib::shell {

void choose_folder(std::string title, FolderAnswer answer) {
  dispatch([title = std::move(title), answer = std::move(answer)]() mutable {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), shell_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The answer moves to the heap because the response handler is a plain function pointer. That
    // handler takes ownership back and frees it after calling it.
    auto* pending = new FolderAnswer(std::move(answer));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response,
                                                         gpointer data) {
                       std::unique_ptr<FolderAnswer> done(static_cast<FolderAnswer*>(data));
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                         if (name) path = name;
                         g_free(name);
                       }
                       (*done)(std::move(path));
                       // Drops the reference from gtk_file_chooser_native_new once the answer has
                       // run.
                       g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace brivex_studio_lib::shell
