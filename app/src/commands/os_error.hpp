#pragma once

#include "brivex_core/state/os_error.hpp"

namespace brivex_studio_lib::commands {

using brivex_core::state::os_error_text;

}  // namespace brivex_studio_lib::commands
