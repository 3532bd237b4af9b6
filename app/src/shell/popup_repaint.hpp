#pragma once

#include <webkit2/webkit2.h>

namespace brivex_studio_lib::shell {

// Repaints `view` whenever a popup window of this process (a tooltip of the page's `title`, a
// menu) closes. Without a compositing window manager the X server fills the area the popup
// uncovers with the window's background, and the exposure that follows does not bring the page
// back there; a redraw of the whole view does. `view` must live as long as the process.
void repaint_after_popups(WebKitWebView* view);

}  // namespace brivex_studio_lib::shell
