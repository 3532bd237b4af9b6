/*
 * Builds a recording's file name from a naming pattern and joins it to a folder. The {station},
 * {date-time}, {date} and {time} placeholders are replaced in that order, with the station passed
 * through a Unicode lower-case-and-filter step and the times taken from the local clock. Path
 * separators then become dashes, and an optional part number and the .wav extension are appended.
 */
#include "brivex_core/record/filename.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <ctime>
#include <string_view>

namespace brivex_core::record {
namespace {

constexpr std::size_t kMinPartDigits = 2;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Keeps dashes, underscores, alphabetic characters and any kind of digit; punctuation, symbols and
// white space are dropped.
bool is_kept_in_station(UChar32 c) {
  if (c == '-' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// True when the text holds nothing but Unicode white space. Invalid UTF-8 counts as content.
bool is_blank(std::string_view text) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    UChar32 c = 0;
    // U8_NEXT advances `at` and sets a negative code point on a malformed sequence.
    U8_NEXT(text.data(), at, length, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

std::string format_local(const std::tm& local, const char* format) {
  char text[64];
  // strftime returns 0 when the result does not fit the 64 bytes, which yields an empty string.
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

// Spaces become dashes before lowering and filtering, so they survive as separators: "Jazz & Blues
// 24/7" becomes "jazz--blues-247".
std::string station_segment(const std::string& station_name) {
  std::string dashed = station_name;
  for (char& c : dashed) {
    if (c == ' ') c = '-';
  }
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(dashed);
  // The root locale gives the full, language-neutral lower-case mapping.
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
    const UChar32 c = lowered.char32At(i);
    if (is_kept_in_station(c)) kept.append(c);
  }
  std::string segment;
  kept.toUTF8String(segment);
  return segment;
}

std::string make_filename(const RecordingConfig& config, std::uint32_t part) {
  return make_filename(config, part, std::chrono::system_clock::now());
}

std::string make_filename(const RecordingConfig& config, std::uint32_t part,
                          std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // A time that localtime_r cannot convert falls back to a zeroed tm, which formats as 1900-01-00
  // and 00-00-00.
  if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};
  const std::string date = format_local(local, "%Y-%m-%d");
  const std::string time = format_local(local, "%H-%M-%S");

  std::string name = is_blank(config.filename_pattern) ? std::string(kDefaultFilenamePattern)
                                                       : config.filename_pattern;
  // The station goes in first: its segment has no braces left, so the later placeholders can
  // only match the pattern's own text.
  replace_all(name, "{station}", station_segment(config.station_name));
  replace_all(name, "{date-time}", date + "_" + time);
  replace_all(name, "{date}", date);
  replace_all(name, "{time}", time);
  // Slashes left in the pattern text are flattened, so the result stays a single name and never a
  // subfolder path.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '-';
  }
  if (part != 0) {
    std::string digits = std::to_string(part);
    // Part numbers are padded to two digits: 3 gives "_part03" and 123 gives "_part123"; part 0
    // adds no suffix.
    if (digits.size() < kMinPartDigits) digits.insert(0, kMinPartDigits - digits.size(), '0');
    name += "_part" + digits;
  }
  name += ".wav";
  return name;
}

std::string join_path(const std::string& folder, const std::string& name) {
  // An empty folder leaves the bare name, and a folder that already ends in a slash gets no second
  // one.
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace brivex_core::record
