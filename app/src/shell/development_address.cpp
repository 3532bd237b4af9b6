/*
 * Decides which address the window opens and which addresses count as the application's own. With
 * an empty development_url the window opens the private scheme's origin plus the page; otherwise
 * it opens the development URL itself, whose origin also counts as own.
 */
#include "development_address.hpp"

#include "private_scheme.hpp"

namespace brivex_studio_lib::shell {

std::string page_address(std::string_view development_url, std::string_view page) {
  if (!development_url.empty()) return std::string(development_url);
  return std::string(kPrivateOrigin) + "/" + std::string(page);
}

bool is_own_page(std::string_view development_url, std::string_view uri) {
  if (in_private_scheme(uri)) return true;
  if (development_url.empty()) return false;
  const auto host = development_url.find("://");
  const auto path = development_url.find('/', host == std::string_view::npos ? 0 : host + 3);
  const std::string_view origin = development_url.substr(0, path);
  return uri.starts_with(origin) &&
         (uri.size() == origin.size() || std::string_view("/?#").find(uri[origin.size()]) !=
                                             std::string_view::npos);
}

}  // namespace brivex_studio_lib::shell
