#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brivex_core/record/recording_summary.hpp"
#include "brivex_core/state/json_text.hpp"

namespace brivex_studio_lib::commands {

// Compact JSON texts of the command results, escaped as every JSON text of the program is
// (brivex_core::state::append_json_string).
[[nodiscard]] std::string string_json(std::string_view text);
[[nodiscard]] std::string summary_json(const brivex_core::record::RecordingSummary& summary);
[[nodiscard]] std::expected<std::string, std::string> value_json(const nlohmann::json& value);

}  // namespace brivex_studio_lib::commands
