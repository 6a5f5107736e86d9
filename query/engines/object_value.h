#pragma once
// Values of the small script objects pages write into attributes
// (`data-log="{'order':'3','mu':'http://…'}"`, `data-sc='{"ps":1,"u":"…"}'`),
// read without a parser: the first key of that name, in single or double
// quotes, followed by ":". Written for what the engines write, not for any
// JSON: nesting is not followed, and a key inside a nested object counts too.

#include <optional>
#include <string>
#include <string_view>

namespace korvalo {

// The value of `key` in `object` (entities already decoded): a quoted string
// with its escapes undone (\" \' \\ \/ \uXXXX as UTF-8), or a bare value
// (a number, null, true) as written, blanks trimmed; nothing when absent.
std::optional<std::string> object_value(std::string_view object, std::string_view key);

// The value of `key` as a number from 1 (a number or a string of digits);
// 0 when absent or anything else.
int object_number(std::string_view object, std::string_view key);

// The positive number written by `digits` alone (blanks around it allowed),
// at most 9 digits; 0 otherwise.
int number_in(std::string_view digits);

}  // namespace korvalo
