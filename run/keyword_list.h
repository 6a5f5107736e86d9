#pragma once
// Turning the keyword box's text into rows (no Qt here: the command line
// uses the same functions).

#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvalo {

// Drops one leading and one trailing CR LF, removes the blank-line runs
// between lines, and trims ASCII spaces at both ends of the whole text.
Text clean_keyword_text(std::string_view text);

// Cuts at every CR LF that starts on a character boundary; a trailing CR LF
// gives no empty last piece.
std::vector<Text> split_lines(std::string_view text);

}  // namespace korvalo
