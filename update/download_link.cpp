#include "update/download_link.h"

#include "update/announcement.h"

namespace korvalo {

namespace {

// Every occurrence of `from` replaced by `to`, from left to right; the search
// goes on after the inserted text.
Text replace_all(std::string_view text, std::string_view from, std::string_view to) {
  Text result;
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    result.append(text.substr(at, hit - at));
    result.append(to);
    at = hit + from.size();
  }
  result.append(text.substr(at));
  return result;
}

}  // namespace

Text share_page_address(std::string_view announcement_page) {
  return replace_all(value_after_marker(announcement_page, kShareAddressMarker, kValueTerminator), "&amp;", "&");
}

Text download_link(std::string_view share_page) {
  return unescape_download_link(value_after_marker(share_page, kDownloadLinkMarker, kDownloadLinkTerminator));
}

Text unescape_download_link(std::string_view link) {
  static constexpr std::string_view kEscapedSchemeSeparator = R"(\\/\\/)";
  static constexpr std::string_view kEscapedSlash = R"(\\/)";
  Text result(link);
  if (const std::size_t hit = result.find(kEscapedSchemeSeparator); hit != Text::npos) {
    result.replace(hit, kEscapedSchemeSeparator.size(), "//");
  }
  // Replacing \\/ by / again and again, first occurrence first, ends in the
  // same text whatever the order (no two occurrences can overlap), so one
  // pass does it: a slash that completes \\/ at the end of the output
  // collapses it, which may complete another one before it.
  Text out;
  out.reserve(result.size());
  for (const char c : result) {
    out.push_back(c);
    while (out.size() >= kEscapedSlash.size() && out.ends_with(kEscapedSlash)) {
      out.resize(out.size() - kEscapedSlash.size());
      out.push_back('/');
    }
  }
  return out;
}

Text announced_file_name(std::string_view announcement_page) {
  return value_after_marker(announcement_page, kFileNameMarker, kValueTerminator);
}

}  // namespace korvalo
