#include "brivex_core/record/filename.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace brivex_core::record {
namespace {

// 7 March 2025 14:05:09 on the local clock, whatever the time zone.
std::chrono::system_clock::time_point local_moment() {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::milliseconds(900);
}

RecordingConfig config_of(std::string station, std::string pattern) {
  RecordingConfig config;
  config.station_name = std::move(station);
  config.filename_pattern = std::move(pattern);
  return config;
}

TEST(MakeFilename, Table) {
  struct Case {
    std::string station;
    std::string pattern;
    std::uint32_t part;
    std::string expected;
  };
  const Case cases[] = {
      {"Morning Show", "", 0, "morning-show_2025-03-07_14-05-09.wav"},
      {"Morning Show", "", 1, "morning-show_2025-03-07_14-05-09_part01.wav"},
      {"Morning Show", "", 9, "morning-show_2025-03-07_14-05-09_part09.wav"},
      {"Morning Show", "", 10, "morning-show_2025-03-07_14-05-09_part10.wav"},
      {"Morning Show", "", 100, "morning-show_2025-03-07_14-05-09_part100.wav"},
      {"Morning Show!", "", 0, "morning-show_2025-03-07_14-05-09.wav"},
      {"!!!", "", 0, "_2025-03-07_14-05-09.wav"},
      {"Radio  K\u00f6ln", "{station}", 0, "radio--k\u00f6ln.wav"},
      // Blank patterns fall back to the default; any other pattern is used untrimmed.
      {"Morning Show", "   ", 0, "morning-show_2025-03-07_14-05-09.wav"},
      {"Morning Show", "\t\u3000\n", 0, "morning-show_2025-03-07_14-05-09.wav"},
      {"Morning Show", " x ", 0, " x .wav"},
      {"Morning Show", " x ", 2, " x _part02.wav"},
      {"Morning Show", "{date-time} {station}/live", 0,
       "2025-03-07_14-05-09 morning-show-live.wav"},
      {"Morning Show", "C:\\rec/{date}", 0, "C:-rec-2025-03-07.wav"},
      {"Morning Show", "{time}", 0, "14-05-09.wav"},
      {"Morning Show", "{station}{station}-{Date}-{nope}", 0,
       "morning-showmorning-show-{Date}-{nope}.wav"},
      // Braces in the name cannot smuggle a placeholder into the pattern.
      {"{date}", "{station}", 0, "date.wav"},
      {"../../etc", "{station}", 0, "etc.wav"},
      // Tabs are not spaces: dropped, not made '-'.
      {"A\tB", "{station}", 0, "ab.wav"},
      // Full Unicode lower-casing and the Unicode letter/number test.
      // The full mapping gives i + U+0307; the combining dot is no letter and goes.
      {"\u0130STANBUL FM", "{station}", 0, "istanbul-fm.wav"},
      // Final sigma depends on context, which only the full mapping knows.
      {"\u039F\u0394\u039F\u03A3", "{station}", 0, "\u03bf\u03b4\u03bf\u03c2.wav"},
      {"Radio \u0968\u0966 \u2164 \u00bd", "{station}", 0, "radio-\u0968\u0966-\u2174-\u00bd.wav"},
      {"Caf\u00e9 \U0001F3B5 Live_1", "{station}", 0, "caf\u00e9--live_1.wav"},
  };
  const auto now = local_moment();
  for (const auto& c : cases) {
    const RecordingConfig config = config_of(c.station, c.pattern);
    EXPECT_EQ(make_filename(config, c.part, now), c.expected)
        << "station '" << c.station << "' pattern '" << c.pattern << "' part " << c.part;
  }
}

TEST(MakeFilename, ReadsTheClockOnceForDateAndTime) {
  // One second before midnight: date and time must come from the same reading.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  const auto moment =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(999);
  const RecordingConfig config = config_of("x", "{date}T{time}");
  EXPECT_EQ(make_filename(config, 0, moment), "2024-12-31T23-59-59.wav");
}

TEST(MakeFilename, SystemClockGivesTodaysDate) {
  const RecordingConfig config = config_of("x", "{date}");
  const std::time_t before = std::time(nullptr);
  const std::string name = make_filename(config, 0);
  const std::time_t after = std::time(nullptr);
  auto date_of = [](std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text) + ".wav";
  };
  EXPECT_TRUE(name == date_of(before) || name == date_of(after)) << name;
}

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
  EXPECT_EQ(join_path("/rec", "a.wav"), "/rec/a.wav");
  EXPECT_EQ(join_path("/rec/", "a.wav"), "/rec/a.wav");
  EXPECT_EQ(join_path("rec", "a.wav"), "rec/a.wav");
  EXPECT_EQ(join_path("", "a.wav"), "a.wav");
}

}  // namespace
}  // namespace brivex_core::record
