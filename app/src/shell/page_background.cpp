#include "page_background.hpp"

#include <string>

#include "gobject_ptr.hpp"

namespace brivex_studio_lib::shell {

namespace {

// A '#' cannot pass through the compiler's command line: the digits come alone.
constexpr const char* kPageBackground = "#" BRIVEX_PAGE_BACKGROUND_HEX;

}  // namespace

void use_page_background(GtkWindow* window, WebKitWebView* view) {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, kPageBackground);
  webkit_web_view_set_background_color(view, &colour);
  // The window's own style only: the theme's light background would otherwise fill every area
  // the view leaves unpainted.
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace brivex_studio_lib::shell
