/*
 * Serves the private scheme's pages from the embedded asset table. Each request's URI is cut down
 * to its raw path and looked up with resolve_asset. A hit is answered with the table's bytes and
 * content type, a miss with a not-found error. Registration passes the callback and the table to
 * WebKit and marks the scheme secure and CORS-enabled.
 */
#include "private_scheme.hpp"

#include <gio/gio.h>

#include <string>

#include "asset_request.hpp"
#include "gobject_ptr.hpp"

namespace brivex_studio_lib::shell {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const EmbeddedAssetTable*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // The raw path: after "scheme://host", before any query or fragment.
  std::string_view path;
  if (const auto start = uri.find("://"); start != std::string_view::npos) {
    const auto slash = uri.find('/', start + 3);
    if (slash != std::string_view::npos) path = uri.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  auto served = resolve_asset(assets, path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Logs only when the asset served differs from the one the decoded path names, except the index
  // page answering an empty or "/" path.
  if (percent_decode_utf8(path) != served->key && !(served->key == "/index.html" &&
                                                     (path.empty() || path == "/"))) {
    g_debug("asset %.*s answered with %s", static_cast<int>(path.size()), path.data(),
            served->key.c_str());
  }
  // The bytes live as long as the table: the stream needs no copy and no free.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      served->bytes.data(), static_cast<gssize>(served->bytes.size()), nullptr));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->bytes.size()));
  const std::string type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_private_scheme(WebKitWebContext* context, const EmbeddedAssetTable& assets) {
  const std::string scheme(kPrivateScheme);
  // The table goes in as user data with no destroy function, hence the lifetime rule; the
  // const_cast only fits the gpointer slot, and serve_asset reads it back as const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_asset,
                                         const_cast<EmbeddedAssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool in_private_scheme(std::string_view uri) {
  return uri.starts_with(kPrivateOrigin) &&
         (uri.size() == kPrivateOrigin.size() || uri[kPrivateOrigin.size()] == '/');
}

}  // namespace brivex_studio_lib::shell
