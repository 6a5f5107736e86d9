#pragma once
// From the announcement page to the download link, over the share page.
//
// The announcement names the share page after "下载地址：" (HTML-escaped, so
// "&amp;" stands for "&"); the share page carries the link in a piece of
// escaped JSON after dlink\":\" and up to the next \", with its slashes
// written as \\/.

#include <string_view>

#include "text/text.h"

namespace korvalo {

// The marker and terminator of the link in the share page, as they stand in
// the page's bytes: d l i n k \ " : \ "   and   \ "
inline constexpr std::string_view kDownloadLinkMarker = R"(dlink\":\")";
inline constexpr std::string_view kDownloadLinkTerminator = R"(\")";

// The share page address named by the announcement page, every "&amp;"
// replaced by "&" (case-sensitive).
Text share_page_address(std::string_view announcement_page);

// The download link found in the share page, unescaped.
Text download_link(std::string_view share_page);

// Two stages: the first \\/\\/ (if any) becomes "//", then every \\/ becomes
// "/", one at a time from the left, until none is left.
Text unescape_download_link(std::string_view link);

// The file name the announcement page gives for the new version, as it stands.
Text announced_file_name(std::string_view announcement_page);

}  // namespace korvalo
