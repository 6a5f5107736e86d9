#pragma once
// Spaces as the web texts count them: the ASCII space and the full-width
// space (the two bytes A1 A1). Tabs and line breaks are not spaces. Both
// helpers walk the text by characters, so a full-width space is never taken
// out of the middle of two other characters.

#include <string_view>

#include "text/text.h"

namespace korvalo {

// `text` without its leading and trailing spaces.
Text strip_spaces(std::string_view text);

// `text` without any space.
Text without_spaces(std::string_view text);

}  // namespace korvalo
