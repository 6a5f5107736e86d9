#pragma once
// How every regular expression of the program is compiled (PCRE2, UTF-8):
// JavaScript's escapes and classes, CR, LF and CR LF as line breaks, the
// letter case ignored unless asked. The expression objects and the literal
// count compile with the same options, so both read a pattern alike.

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>

namespace korvalo {

// With `multi_line`, ^ and $ match at every line break; without, $ only at
// the very end.
inline std::uint32_t expression_compile_options(bool case_sensitive, bool multi_line) {
  std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                          PCRE2_NEVER_BACKSLASH_C;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  options |= multi_line ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  return options;
}

// CR and LF are the line breaks for ^ and $ and the ones that . does not
// match; CR LF is one break.
inline void set_expression_newline(pcre2_compile_context* context) {
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
}

}  // namespace korvalo
