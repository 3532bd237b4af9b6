#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_core::audio {

// One input device as the interface lists it: one entry per sound card.
struct AudioDevice {
  std::string id;    // the device name to open for capture
  std::string name;  // the card id shown to the operator; the device name in the fallback list
  std::uint16_t channels = 2;

  // Compact JSON {"id","name","channels"}.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// The list as a JSON array, in list order.
[[nodiscard]] std::string to_json(std::span<const AudioDevice> devices);

// The card id in a device name ("hw:CARD=PCH,DEV=0" gives "PCH"), or nothing.
[[nodiscard]] std::optional<std::string> card_of(std::string_view device_name);

// How convenient a capture name is for its card; lower is better.
[[nodiscard]] int name_prefix_rank(std::string_view device_name);

// One entry per card, with its best capture name and hardware channel count; every capture
// name unchanged when no name carries a card.
[[nodiscard]] std::expected<std::vector<AudioDevice>, std::string> enumerate_input_devices();

}  // namespace brivex_core::audio
