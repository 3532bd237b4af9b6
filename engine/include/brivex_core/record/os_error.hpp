#pragma once

#include <string>

namespace brivex_core::record {

// "{description} (os error {number})" for an errno value, as the operator sees it.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace brivex_core::record
