#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brivex_studio_lib::shell {

// Gives the window and its web view the page's background colour (the theme's --bv-bg, taken
// from the interface's style sheet when the shell is built). They show it wherever the page has
// not painted: the area the window gains when it grows, before the page fills it, and an area a
// tooltip or popup uncovered, until the view paints it again.
void use_page_background(GtkWindow* window, WebKitWebView* view);

}  // namespace brivex_studio_lib::shell
