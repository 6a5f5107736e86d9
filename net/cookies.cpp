/*
 * Parses and merges cookie texts: merge_cookies strips spaces, splits both texts into items, puts
 * the response items first, adds sent items whose names are still missing, and joins all but
 * deletion marks with "; ".
 */
#include "net/cookies.h"

#include "net/spaces.h"

namespace korvalo {
namespace {

constexpr std::string_view kDeletedMark = "=deleted";

bool marks_deletion(std::string_view item) {
  // Needs the last 8 bytes to be "=deleted": "sid=deleted" matches, while the 7-byte "deleted" is
  // too short.
  return item.size() >= kDeletedMark.size() && item.substr(item.size() - kDeletedMark.size()) == kDeletedMark;
}

}  // namespace

std::vector<Text> split_cookie_items(std::string_view text) {
  std::vector<Text> items;
  std::size_t begin = 0;
  // Stops once begin reaches the end, so "a=1;" gives one item and "a=1;;b=2" gives three, the
  // middle one empty.
  while (begin < text.size()) {
    const std::size_t end = text.find(';', begin);
    if (end == std::string_view::npos) {
      items.emplace_back(text.substr(begin));
      break;
    }
    items.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

Text cookie_name(std::string_view item) { return strip_spaces(item.substr(0, item.find('='))); }

bool has_cookie_named(const std::vector<Text>& items, std::string_view name) {
  for (const Text& item : items) {
    if (cookie_name(item) == name) return true;
  }
  return false;
}

Text merge_cookies(Text& cookies, Text& response_cookies) {
  cookies = without_spaces(cookies);
  response_cookies = without_spaces(response_cookies);
  std::vector<Text> merged = split_cookie_items(response_cookies);
  for (Text& sent : split_cookie_items(cookies)) {
    // `merged` grows as sent items are added, so of two sent items with the
    // same name only the first gets in.
    if (!has_cookie_named(merged, cookie_name(sent))) merged.push_back(std::move(sent));
  }
  Text joined;
  for (const Text& item : merged) {
    if (marks_deletion(item)) continue;
    joined += item;
    joined += "; ";
  }
  // Cuts the "; " written after the last item; when no items were joined, the text stays empty.
  if (!joined.empty()) joined.resize(joined.size() - 2);
  cookies = joined;
  return joined;
}

}  // namespace korvalo
