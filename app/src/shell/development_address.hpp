#pragma once

#include <string>
#include <string_view>

namespace brivex_studio_lib::shell {

// The address the window loads: `development_url` in a development build (the development
// server's page, on loopback), else the page `page` of the private scheme.
std::string page_address(std::string_view development_url, std::string_view page);

// Whether `uri` is one of the application's own pages: the private scheme, and in a development
// build (`development_url` not empty) the development server's origin as well.
bool is_own_page(std::string_view development_url, std::string_view uri);

}  // namespace brivex_studio_lib::shell
