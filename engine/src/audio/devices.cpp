/*
 * Builds the input device list by grouping device names by their CARD= value and keeping, for each
 * card, the name with the best-ranked prefix; it then attaches a channel count read from that
 * card's hw: device. The lister is called twice, once for names and once for channel counts; if
 * the second call fails, every card gets the two-channel fallback. When no name carries a card,
 * every name is listed as its own device. It also renders devices as JSON and wraps the real input
 * layer in the lister interface.
 */
#include "brivex_core/audio/devices.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "alsa_input.hpp"
#include "device_listing.hpp"
#include "brivex_core/state/json_text.hpp"

namespace brivex_core::audio {

namespace {

constexpr std::string_view kCardKey = "CARD=";
// Used when a card has no hw: device, or when neither channel query answers.
constexpr std::uint16_t kFallbackChannels = 2;
// A name with an unlisted prefix ranks below all the known prefixes.
constexpr int kUnknownPrefixRank = 5;
constexpr std::array<std::pair<std::string_view, int>, 5> kPrefixRanks{{
    {"plughw:", 0},
    {"default:", 1},
    {"sysdefault:", 2},
    {"front:", 3},
    {"hw:", 4},
}};

// Unicode White_Space code points, as UTF-8, that may surround a card id.
bool is_unicode_space(std::u8string_view text, std::size_t at, std::size_t& length) {
  constexpr std::array<std::u8string_view, 19> kMultiByte{
      u8"\u0085", u8"\u00A0", u8"\u1680", u8"\u2000", u8"\u2001", u8"\u2002", u8"\u2003",
      u8"\u2004", u8"\u2005", u8"\u2006", u8"\u2007", u8"\u2008", u8"\u2009", u8"\u200A",
      u8"\u2028", u8"\u2029", u8"\u202F", u8"\u205F", u8"\u3000"};
  const char8_t c = text[at];
  // ASCII space and tab through carriage return are the one-byte spaces.
  if (c == u8' ' || (c >= 0x09 && c <= 0x0D)) {
    length = 1;
    return true;
  }
  for (const auto space : kMultiByte) {
    // substr(at) bounds the comparison, so a match is never read past the text's end.
    if (text.substr(at).starts_with(space)) {
      length = space.size();
      return true;
    }
  }
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  const std::u8string_view bytes(reinterpret_cast<const char8_t*>(text.data()), text.size());
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < bytes.size() && is_unicode_space(bytes, begin, length)) begin += length;
  std::size_t end = bytes.size();
  while (end > begin) {
    // A space ends where the text ends: look back over the longest space there is (3 bytes).
    bool trimmed = false;
    // Tries a space of 1, then 2, then 3 bytes ending at end. length == back keeps only a space
    // that ends exactly there, not one that starts there but runs past end.
    for (std::size_t back = 1; back <= 3 && back <= end - begin; ++back) {
      if (is_unicode_space(bytes, end - back, length) && length == back) {
        end -= back;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string AudioDevice::to_json() const {
  std::string out = "{\"id\":";
  state::append_json_string(out, id);
  out += ",\"name\":";
  state::append_json_string(out, name);
  out += ",\"channels\":";
  out += std::to_string(channels);
  out += '}';
  return out;
}

std::string to_json(std::span<const AudioDevice> devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i != 0) out += ',';
    out += devices[i].to_json();
  }
  out += ']';
  return out;
}

// Given "hw:CARD=X,DEV=0" this returns "X". The value stops at the next comma or at a second
// CARD=, and an empty or all-space value gives nothing.
std::optional<std::string> card_of(std::string_view device_name) {
  const std::size_t start = device_name.find(kCardKey);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view card = device_name.substr(start + kCardKey.size());
  card = card.substr(0, card.find(kCardKey));
  card = card.substr(0, card.find(','));
  card = trim_unicode_space(card);
  if (card.empty()) return std::nullopt;
  return std::string(card);
}

// Lower is better. No known prefix starts another, so which entry matches first does not depend on
// the table's order.
int name_prefix_rank(std::string_view device_name) {
  for (const auto& [prefix, rank] : kPrefixRanks) {
    if (device_name.starts_with(prefix)) return rank;
  }
  return kUnknownPrefixRank;
}

std::expected<std::vector<AudioDevice>, std::string> list_input_devices(
    const InputDeviceLister& list) {
  auto devices = list();
  if (!devices) return std::unexpected("Failed to enumerate input devices: " + devices.error());

  std::vector<std::string> names;
  for (const auto& device : *devices) {
    // Devices whose name query fails are left out of both the card map and the fallback list.
    if (auto name = device.name()) names.push_back(std::move(*name));
  }

  // std::map of std::string orders card ids byte-wise, upper case before lower case.
  std::map<std::string, std::pair<int, std::string>> cards;
  for (const auto& name : names) {
    auto card = card_of(name);
    if (!card) continue;
    const int rank = name_prefix_rank(name);
    // Only a strictly lower rank replaces the stored name, so ties keep the first name seen. For
    // example, hw:CARD=X (rank 4) followed by plughw:CARD=X (rank 0) leaves the plughw name.
    auto [entry, inserted] = cards.try_emplace(std::move(*card), rank, name);
    if (!inserted && rank < entry->second.first) entry->second = {rank, name};
  }

  std::map<std::string, std::uint16_t> channel_counts;
  if (auto again = list()) {
    for (const auto& device : *again) {
      auto name = device.name();
      if (!name || !name->starts_with("hw:")) continue;
      auto card = card_of(*name);
      if (!card) continue;
      std::uint16_t count = kFallbackChannels;
      auto counts = device.capture_channel_counts();
      // Takes the highest count among the supported configs. An empty or failed list falls back to
      // the default config, then to 2.
      if (counts && !counts->empty()) {
        count = *std::max_element(counts->begin(), counts->end());
      } else if (auto fallback = device.default_channel_count()) {
        count = *fallback;
      }
      // A later hw: device on the same card overwrites an earlier one's count.
      channel_counts[*card] = count;
    }
  }

  std::vector<AudioDevice> result;
  // Results follow the map's order of card ids, not the layer's order.
  for (const auto& [card, chosen] : cards) {
    const auto count = channel_counts.find(card);
    result.push_back(
        AudioDevice{.id = chosen.second,
                    .name = card,
                    .channels = count == channel_counts.end() ? kFallbackChannels : count->second});
  }
  // Reached when no name had a card. Every named device is then listed with its own name as both
  // id and name.
  if (result.empty()) {
    for (const auto& name : names) {
      result.push_back(AudioDevice{.id = name, .name = name, .channels = kFallbackChannels});
    }
  }
  return result;
}

InputDeviceLister alsa_input_device_lister() {
  return []() -> std::expected<std::vector<ListedInputDevice>, std::string> {
    auto devices = alsa::default_host_devices();
    if (!devices) return std::unexpected(devices.error());
    std::vector<ListedInputDevice> listed;
    for (auto& device : *devices) {
      if (!device.supports_input()) continue;
      // Each query captures its own copy of the device, so the lambdas remain usable after this
      // loop's list is gone.
      listed.push_back(ListedInputDevice{
          .name = [device] { return device.name(); },
          .capture_channel_counts =
              [device]() -> std::expected<std::vector<std::uint16_t>, std::string> {
            auto configs = device.supported_input_configs();
            if (!configs) return std::unexpected(configs.error());
            std::vector<std::uint16_t> counts;
            for (const auto& config : *configs) counts.push_back(config.channels);
            return counts;
          },
          .default_channel_count = [device]() -> std::expected<std::uint16_t, std::string> {
            auto config = device.default_input_config();
            if (!config) return std::unexpected(config.error());
            return config->channels;
          }});
    }
    return listed;
  };
}

std::expected<std::vector<AudioDevice>, std::string> enumerate_input_devices() {
  return list_input_devices(alsa_input_device_lister());
}

}  // namespace brivex_core::audio
