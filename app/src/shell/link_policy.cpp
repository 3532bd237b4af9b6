/*
 * Decides where the web view's navigations may go. A main-frame response must be one of the
 * application's own pages, new windows never open, and qualifying link clicks go to the desktop's
 * default handler through GIO. apply_to wires both WebKit signals to this object, whose
 * development address feeds is_own_page.
 */
#include "link_policy.hpp"

#include <gio/gio.h>

#include <string_view>

#include "development_address.hpp"

namespace brivex_studio_lib::shell {

namespace {

std::string_view uri_scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon + 1);
}

// Only a primary-button link click without Meta or Alt qualifies. In the current window it also
// needs Ctrl or Shift, while a new-window click needs neither. The target must be a web, mail or
// phone address.
bool link_goes_to_opener(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  if (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) return false;
  if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  const std::string_view uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view scheme = uri_scheme_of(uri);
  return scheme == "http:" || scheme == "https:" || scheme == "mailto:" || scheme == "tel:";
}

}  // namespace

void LinkPolicy::apply_to(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&LinkPolicy::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&LinkPolicy::on_create), this);
}

gboolean LinkPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  const std::string& development_url = static_cast<LinkPolicy*>(self)->development_url_;
  // Response checks cover only the main frame's main resource, and a null address counts as
  // foreign. Every other response is left to WebKit by returning FALSE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main frame never leaves the application's own pages, whatever led there.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (uri == nullptr || !is_own_page(development_url, uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const char* request_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A copy: ignoring the decision releases the request that owns the text.
  const std::string uri = request_uri ? request_uri : "";
  // The opener check runs first, so a qualifying new-window link still reaches the desktop handler
  // before new windows are refused below.
  if (link_goes_to_opener(action, new_window)) {
    webkit_policy_decision_ignore(decision);
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    return TRUE;
  }
  if (new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames of the page may load other origins; the main frame is held at the response stage,
  // and a link click in it away from the private scheme is dropped here.
  if (!uri.empty() && !is_own_page(development_url, uri) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_get_frame_name(action) == nullptr) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the navigation to WebKit's default handling.
  return FALSE;
}

}  // namespace brivex_studio_lib::shell
