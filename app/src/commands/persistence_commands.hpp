#pragma once

#include <string_view>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace brivex_studio_lib::commands {

// The session, station and sign-in commands: each reads its keys in table order and passes
// them to one store operation, whose text it answers unchanged.
[[nodiscard]] Answer run_persistence_command(std::string_view name, ArgumentReader& read);

}  // namespace brivex_studio_lib::commands
