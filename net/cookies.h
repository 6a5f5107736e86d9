#pragma once
// Cookies travel as one text of items "name=value" separated by ";" (written
// "; "). A caller that keeps its cookie text across requests carries a
// session from one request to the next: each response's cookies are folded
// into it by merge_cookies.

#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvalo {

// Folds the cookies a response set into the cookies that were sent. Both
// texts lose every space (ASCII or full-width) and are written back. The
// response's items come first and win over sent items of the same name; a
// response item ending in "=deleted" is dropped and keeps the sent item of
// that name out; of two sent items with the same name the first stays. The
// merged items are joined by "; " into `cookies`, and a copy is returned.
Text merge_cookies(Text& cookies, Text& response_cookies);

// The text before the first "=" of `item` (all of it when there is none),
// without leading and trailing spaces.
Text cookie_name(std::string_view item);

// Whether some item of `items` has the name `name`, compared byte for byte.
bool has_cookie_named(const std::vector<Text>& items, std::string_view name);

// `text` split at ";": an empty text gives no item, empty items between
// separators are kept, an empty rest after the last ";" is not an item.
std::vector<Text> split_cookie_items(std::string_view text);

}  // namespace korvalo
