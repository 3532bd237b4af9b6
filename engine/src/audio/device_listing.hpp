#pragma once

// The device listing's rules, apart from where the devices come from, so they can be checked
// against any set of devices.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "brivex_core/audio/devices.hpp"

namespace brivex_core::audio {

// One input device as the listing sees it. The queries run only when the listing needs them.
struct ListedInputDevice {
  std::function<std::expected<std::string, std::string>()> name;
  std::function<std::expected<std::vector<std::uint16_t>, std::string>()> capture_channel_counts;
  std::function<std::expected<std::uint16_t, std::string>()> default_channel_count;
};

// Lists the input devices, in the layer's order, or fails with the layer's text.
using InputDeviceLister =
    std::function<std::expected<std::vector<ListedInputDevice>, std::string>()>;

[[nodiscard]] std::expected<std::vector<AudioDevice>, std::string> list_input_devices(
    const InputDeviceLister& list);

// The lister over the real input layer.
[[nodiscard]] InputDeviceLister alsa_input_device_lister();

}  // namespace brivex_core::audio
