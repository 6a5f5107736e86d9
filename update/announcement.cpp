#include "update/announcement.h"

namespace korvalo {

Text value_after_marker(std::string_view text, std::string_view marker, std::string_view terminator) {
  const int at = find_text(text, marker, 1, false);
  if (at < 0) return {};
  const std::string_view rest = text.substr(static_cast<std::size_t>(at - 1) + marker.size());
  const int end = find_text(rest, terminator, 1, false);
  if (end < 0) return {};
  return Text(rest.substr(0, static_cast<std::size_t>(end - 1)));
}

namespace {

constexpr std::string_view kIdeographicSpace = "\xA1\xA1";

// Length of the character that begins at `i` under the double-byte rule.
std::size_t step_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

}  // namespace

Text trim_spaces(std::string_view text) {
  // Walk the characters from the front, so that an A1 A1 at the end is only
  // taken for a space when it is a character of its own.
  std::size_t begin = 0;
  std::size_t end = 0;  // end of the last character that is not a space
  bool leading = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = step_at(text, i);
    const std::string_view character = text.substr(i, step);
    const bool space = character == " " || character == kIdeographicSpace;
    if (leading && space) {
      begin = i + step;
    } else if (!space) {
      leading = false;
      end = i + step;
    }
    i += step;
  }
  if (end <= begin) return {};
  return Text(text.substr(begin, end - begin));
}

AnnouncementReading read_announcement(std::string_view page, std::string_view own_version) {
  AnnouncementReading reading;
  reading.latest_version = trim_spaces(value_after_marker(page, kLatestVersionMarker, kValueTerminator));
  if (reading.latest_version.empty()) {
    reading.verdict = UpdateVerdict::unknown;
  } else if (reading.latest_version == trim_spaces(own_version)) {
    reading.verdict = UpdateVerdict::current;
  } else {
    reading.verdict = UpdateVerdict::available;
  }
  return reading;
}

}  // namespace korvalo
