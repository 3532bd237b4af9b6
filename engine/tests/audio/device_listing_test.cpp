/*
 * Tests the device listing. card_of extracts the card id from a device name, and name_prefix_rank
 * orders name prefixes by convenience. list_input_devices groups devices by card, keeps the
 * best-ranked name per card and reports the hw device's channel count. A FakeLayer serves scripted
 * device names and channel answers through callbacks that can be made to fail, and it counts
 * listings and channel queries. The JSON form of the resulting AudioDevice records is checked
 * last.
 */
#include "device_listing.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brivex_core/audio/devices.hpp"

namespace brivex_core::audio {
namespace {

// The card id is the text after the first case-sensitive CARD=, up to a comma or another CARD=,
// with surrounding whitespace trimmed. That trimming includes Unicode spaces such as no-break and
// ideographic space. A name without the key, or with an id that trims to nothing, gives nullopt.
TEST(CardOf, FindsTheCardIdOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> card;
  };
  const Case cases[] = {
      {"hw:CARD=PCH,DEV=0", "PCH"},
      {"default:CARD=Device", "Device"},
      {"plughw:CARD= USB ,DEV=0", "USB"},
      {"pulse", std::nullopt},
      {"hw:CARD=,DEV=0", std::nullopt},
      {"hw:CARD=A,CARD=B", "A"},
      {"hw:CARD=ACARD=B", "A"},
      {"hw:CARD=\u00a0Mic\u3000,DEV=1", "Mic"},
      {"hw:CARD=\t\n,DEV=0", std::nullopt},
      {"hw:card=PCH", std::nullopt},
      {"dsnoop:CARD=X,DEV=0", "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(card_of(c.name), c.card) << c.name;
}

// Ranks plughw 0, default 1, sysdefault 2, front 3, hw 4 and anything else 5. A prefix counts only
// in lower case and followed by a colon, so bare plughw or HW: falls to 5.
TEST(NamePrefixRank, LowerIsMoreConvenientAndCaseMatters) {
  struct Case {
    const char* name;
    int rank;
  };
  const Case cases[] = {
      {"plughw:CARD=X", 0}, {"default:CARD=X", 1}, {"sysdefault:CARD=X", 2},
      {"front:CARD=X", 3},  {"hw:CARD=X", 4},      {"dsnoop:CARD=X", 5},
      {"HW:CARD=X", 5},     {"plughw", 5},         {"default", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(name_prefix_rank(c.name), c.rank) << c.name;
}

using Counts = std::optional<std::vector<std::uint16_t>>;

// A device as the fake layer reports it; an empty optional makes that query fail.
struct FakeDevice {
  std::optional<std::string> name{};
  // By default a device reports a single capture channel count of 2 and a default configuration of
  // 2 channels.
  std::optional<std::vector<std::uint16_t>> channel_counts = std::vector<std::uint16_t>{2};
  std::optional<std::uint16_t> default_channels = 2;
};

struct FakeLayer {
  std::vector<FakeDevice> devices;
  int failing_listing = 0;  // 1: the first listing fails, 2: the second one
  // Counts calls to the lister. It is compared with failing_listing and checked by tests that
  // expect two listings per list_input_devices call.
  int listings = 0;
  // Channel-count queries per device name; an unnamed device is counted under the empty string.
  std::map<std::string, int> channel_queries{};

  // The returned callback captures this, so the FakeLayer must outlive it and must not move. Each
  // call re-reads devices and builds fresh per-device query callbacks.
  InputDeviceLister lister() {
    return [this]() -> std::expected<std::vector<ListedInputDevice>, std::string> {
      // Pre-increment makes the first call listing number 1, which matches how failing_listing is
      // numbered.
      if (++listings == failing_listing) return std::unexpected(std::string("layer broke"));
      std::vector<ListedInputDevice> listed;
      for (const auto& device : devices) {
        listed.push_back(ListedInputDevice{
            .name = [device]() -> std::expected<std::string, std::string> {
              if (!device.name) return std::unexpected(std::string("no name"));
              return *device.name;
            },
            .capture_channel_counts =
                [this, device]() -> std::expected<std::vector<std::uint16_t>, std::string> {
              ++channel_queries[device.name.value_or("")];
              if (!device.channel_counts) return std::unexpected(std::string("no configs"));
              return *device.channel_counts;
            },
            .default_channel_count = [device]() -> std::expected<std::uint16_t, std::string> {
              if (!device.default_channels) return std::unexpected(std::string("no default"));
              return *device.default_channels;
            }});
      }
      return listed;
    };
  }

  std::expected<std::vector<AudioDevice>, std::string> list() {
    return list_input_devices(lister());
  }
};

// Per card, the lowest-ranked name becomes the id, so plughw beats hw, front, sysdefault and
// default. The channel count comes from the hw device alone: PCH's hw device offers 1 or 2, so the
// entry reports 2. Entries come out sorted by card id, and the cardless default entry is not
// listed here.
TEST(ListInputDevices, OneEntryPerCardWithItsBestNameAndHardwareChannels) {
  FakeLayer layer{
      .devices = {
          {.name = "default"},
          {.name = "sysdefault:CARD=PCH"},
          {.name = "front:CARD=PCH,DEV=0"},
          {.name = "hw:CARD=PCH,DEV=0", .channel_counts = std::vector<std::uint16_t>{1, 2}},
          {.name = "plughw:CARD=PCH,DEV=0"},
          {.name = "hw:CARD=Mic,DEV=0", .channel_counts = std::vector<std::uint16_t>{1}},
          {.name = "plughw:CARD=Mic,DEV=0"},
      }};
  const auto listed = layer.list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const std::vector<AudioDevice> want{{"plughw:CARD=Mic,DEV=0", "Mic", 1},
                                      {"plughw:CARD=PCH,DEV=0", "PCH", 2}};
  EXPECT_EQ(*listed, want);
  // list_input_devices lists the layer twice. The failing-listing test below shows that a failure
  // of the second listing costs only the channel counts.
  EXPECT_EQ(layer.listings, 2);
  // Only the hw devices are asked for their channel counts.
  EXPECT_EQ(layer.channel_queries,
            (std::map<std::string, int>{{"hw:CARD=Mic,DEV=0", 1}, {"hw:CARD=PCH,DEV=0", 1}}));
}

// Equal ranks keep the first device seen. With no hw device the count is 2, without asking. A hw
// device's largest listed count is used; if that list fails or is empty, its default channel count
// is used, else 2. When a card has several hw devices, the last one decides: {2, 16, 4} then {1,
// 6} gives 6, not 16. Card ids sort byte-wise, so B precedes a and b.
TEST(ListInputDevices, RankingAndChannelRules) {
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    std::vector<AudioDevice> want;
  };
  const Case cases[] = {
      {"hw beats an unknown prefix",
       {{.name = "dsnoop:CARD=X,DEV=0"}, {.name = "hw:CARD=X,DEV=0"}},
       {{"hw:CARD=X,DEV=0", "X", 2}}},
      {"first of equal rank stays",
       {{.name = "plughw:CARD=X,DEV=0"}, {.name = "plughw:CARD=X,DEV=1"}},
       {{"plughw:CARD=X,DEV=0", "X", 2}}},
      {"no hw device gives two channels",
       {{.name = "plughw:CARD=X,DEV=0", .channel_counts = Counts{{8}}}},
       {{"plughw:CARD=X,DEV=0", "X", 2}}},
      {"unqueryable hw falls back to its default configuration",
       {{.name = "hw:CARD=X,DEV=0", .channel_counts = std::nullopt, .default_channels = 8}},
       {{"hw:CARD=X,DEV=0", "X", 8}}},
      {"no configurations at all counts as unqueryable",
       {{.name = "hw:CARD=X,DEV=0",
         .channel_counts = Counts{std::vector<std::uint16_t>{}},
         .default_channels = 6}},
       {{"hw:CARD=X,DEV=0", "X", 6}}},
      {"nothing known gives two",
       {{.name = "hw:CARD=X,DEV=0",
         .channel_counts = std::nullopt,
         .default_channels = std::nullopt}},
       {{"hw:CARD=X,DEV=0", "X", 2}}},
      {"largest count wins, last hw device of a card decides",
       {{.name = "hw:CARD=X,DEV=0", .channel_counts = Counts{{2, 16, 4}}},
        {.name = "hw:CARD=X,DEV=1", .channel_counts = Counts{{1, 6}}}},
       {{"hw:CARD=X,DEV=0", "X", 6}}},
      {"card ids sort byte-wise, upper case first",
       {{.name = "plughw:CARD=b"}, {.name = "plughw:CARD=B"}, {.name = "plughw:CARD=a"}},
       {{"plughw:CARD=B", "B", 2}, {"plughw:CARD=a", "a", 2}, {"plughw:CARD=b", "b", 2}}},
      {"prefixes are case-sensitive",
       {{.name = "HW:CARD=X"}, {.name = "front:CARD=X,DEV=0"}},
       {{"front:CARD=X,DEV=0", "X", 2}}},
      {"a device without a name is skipped",
       {{.name = std::nullopt}, {.name = "hw:CARD=X,DEV=0"}},
       {{"hw:CARD=X,DEV=0", "X", 2}}},
      {"no card anywhere: every name as it is",
       {{.name = "default"}, {.name = std::nullopt}, {.name = "pulse"}},
       {{"default", "default", 2}, {"pulse", "pulse", 2}}},
      {"no device at all", {}, {}},
  };
  for (const auto& c : cases) {
    FakeLayer layer{.devices = c.devices};
    const auto listed = layer.list();
    ASSERT_TRUE(listed.has_value()) << c.what;
    EXPECT_EQ(*listed, c.want) << c.what;
  }
}

// A failed first listing aborts with a prefixed error. A failed second listing is tolerated, and
// the hw device falls back to 2 channels even though it would report 8.
TEST(ListInputDevices, OnlyTheFirstListingFailureIsAnError) {
  FakeLayer first{.devices = {{.name = "hw:CARD=X,DEV=0"}}, .failing_listing = 1};
  EXPECT_EQ(first.list(),
            std::unexpected(std::string("Failed to enumerate input devices: layer broke")));

  FakeLayer second{.devices = {{.name = "hw:CARD=X,DEV=0", .channel_counts = Counts{{8}}}},
                   .failing_listing = 2};
  EXPECT_EQ(second.list(), (std::vector<AudioDevice>{{"hw:CARD=X,DEV=0", "X", 2}}));
}

TEST(AudioDeviceJson, CompactKeysInOrderAndEscaped) {
  const std::vector<AudioDevice> devices{{"plughw:CARD=PCH,DEV=0", "PCH", 2},
                                         {"odd \"name\"\\\n", "odd", 1}};
  EXPECT_EQ(devices[0].to_json(), R"({"id":"plughw:CARD=PCH,DEV=0","name":"PCH","channels":2})");
  EXPECT_EQ(to_json(devices), R"([{"id":"plughw:CARD=PCH,DEV=0","name":"PCH","channels":2},)"
                              R"({"id":"odd \"name\"\\\n","name":"odd","channels":1}])");
  EXPECT_EQ(to_json(std::vector<AudioDevice>{}), "[]");
  EXPECT_EQ((AudioDevice{"a\x01", "b", 65535}).to_json(),
            R"({"id":"a\u0001","name":"b","channels":65535})");
}

}  // namespace
}  // namespace brivex_core::audio
