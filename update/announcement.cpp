#include "update/announcement.h"

#include <cstdint>
#include <vector>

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

namespace {

// The numbers of a version text; nothing when it is not one.
std::optional<std::vector<std::uint32_t>> version_numbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  while (numbers.size() > 1 && numbers.back() == 0) numbers.pop_back();
  return numbers;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto first = version_numbers(a);
  const auto second = version_numbers(b);
  if (!first || !second) return std::nullopt;
  if (*first == *second) return 0;
  return *first < *second ? -1 : 1;
}

AnnouncementReading read_announcement(std::string_view page, std::string_view own_version) {
  AnnouncementReading reading;
  reading.latest_version = trim_spaces(value_after_marker(page, kLatestVersionMarker, kValueTerminator));
  const std::optional<int> order = compare_versions(reading.latest_version, trim_spaces(own_version));
  if (!order) {
    reading.verdict = UpdateVerdict::unknown;
  } else if (*order > 0) {
    reading.verdict = UpdateVerdict::available;
  } else {
    reading.verdict = UpdateVerdict::current;
  }
  return reading;
}

std::string announced_sha256(std::string_view page) {
  std::string digest = trim_spaces(value_after_marker(page, kSha256Marker, kValueTerminator));
  if (digest.size() != 64) return {};
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return digest;
}

}  // namespace korvalo
