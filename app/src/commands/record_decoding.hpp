#pragma once

#include "brivex_core/record/recording_config.hpp"
#include "brivex_core/stream/stream_config.hpp"
#include "json/decode.hpp"

namespace brivex_studio_lib::commands {

// The engine's two records from a command argument: an object (unknown keys ignored) or an
// array of the values in key order. Every key of StreamConfig is required; RecordingConfig may
// leave out `filename_pattern`, which then is the empty text.
[[nodiscard]] brivex::json::Result<brivex_core::stream::StreamConfig> decode_stream_config(
    const brivex::json::Node& node, const brivex::json::Context& context);
[[nodiscard]] brivex::json::Result<brivex_core::record::RecordingConfig> decode_recording_config(
    const brivex::json::Node& node, const brivex::json::Context& context);

}  // namespace brivex_studio_lib::commands
