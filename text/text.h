#pragma once
// Texts and the small operations the rank queries are built from.
//
// A Text holds GB18030 bytes: the superset of GBK whose bytes equal GBK's for
// every GBK character, so that no character of a keyword or a page is lost.
// A Text ends at its first NUL byte wherever it is read as a text. Lengths and
// positions count bytes, positions from 1.
//
// Double-byte rule of the scans (find_text, split_lines, ...): a byte of 0x80
// or above begins a two-byte step together with the byte after it. A GB18030
// four-byte character (lead 0x81-0xFE, second byte 0x30-0x39, third 0x81-0xFE,
// fourth 0x30-0x39) is two such steps, so the scans still stop only where a
// character begins.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalo {

using Text = std::string;

// Code pages understood by the conversions. 0 (the ANSI code page) and 936
// both mean GB18030 here; 54936 is accepted as its own name as well.
inline constexpr int kCodePageAnsi = 0;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageGb18030 = 54936;
inline constexpr int kCodePageUtf8 = 65001;

// The quote token "#引号" in GB18030 bytes: it stands for one quotation mark
// in the markers of text_between and, on request, in a regular expression.
inline constexpr std::string_view kQuoteToken = "#\xD2\xFD\xBA\xC5";

// Every quote token replaced by '"', from left to right.
Text replace_quote_token(std::string_view text);

// Position (from 1) of the first occurrence of `sought` at or after `start`
// that begins on a character, or -1. ASCII letters only are folded when
// `ignore_case` is on. An empty `sought` gives 1 when a byte remains from
// `start` on.
int find_text(std::string_view text, std::string_view sought, int start = 1, bool ignore_case = false);

// The bytes between the first `front` at or after `start` and the first
// `back` after it, or "" when either is missing. "#引号" in the markers stands
// for a quotation mark.
Text text_between(std::string_view text, std::string_view front, std::string_view back,
                  int start = 0, bool case_sensitive = false);

// Non-overlapping occurrences of the literal, counted from left to right,
// letter case folded as the regular-expression engine folds it unless
// `case_sensitive`.
int count_occurrences(std::string_view text, std::string_view literal, bool case_sensitive = false);

// The count of count_occurrences as the expression engine gives it: the
// escaped literal run as a pattern (global, multi-line) over the text, 0 when
// the engine fails. count_occurrences gives the same number faster.
int count_occurrences_by_expression(std::string_view text, std::string_view literal, bool case_sensitive = false);

// The literal as a pattern that matches it: a backslash before each of
// \ ( ) { [ ] ? . | + * ^ $ where a character begins ('}' stays as it is).
// An ill-formed piece of the literal is written as U+FFFD, the character the
// engine reads there, so that the escapes cannot join it to other bytes.
Text escape_literal(std::string_view literal);

// Percent-encodes every byte, or every byte but letters, digits, '-' and '.'
// when `keep_plain`; with `utf8` the text is first turned into UTF-8.
Text url_encode(std::string_view text, bool keep_plain = false, bool utf8 = false);

// Text (GB18030, up to its first NUL) -> UTF-8.
std::string ansi_to_utf8(std::string_view text);

// UTF-8 bytes -> Text, cut at the first NUL; a base letter followed by a
// combining mark becomes the precomposed character where one exists.
// Ill-formed UTF-8 comes out as U+FFFD, one for each maximal ill-formed piece.
Text utf8_to_ansi(std::string_view bytes);

// How utf8_to_ansi reads `bytes`: up to the first NUL (`length` bytes),
// and whether it leaves every ASCII character of those as it is: it does
// unless an ASCII character is followed by a combining mark that composes
// with it. When it does, the ASCII bytes stand in the converted text in the
// same order, each where a character begins, with the same characters
// between any two of them.
struct Utf8Reading {
  std::size_t length = 0;
  bool keeps_ascii = true;
};
Utf8Reading read_utf8(std::string_view bytes);

// A text in `code_page` (65001 UTF-8; 0 or 936 GB18030), up to its first NUL,
// as UTF-16 followed by one terminating zero unit. Ill-formed input comes
// out as U+FFFD. An unknown code page gives an empty sequence.
std::u16string multibyte_to_utf16(std::string_view text, int code_page = kCodePageUtf8);

// UTF-16 units up to the first zero unit as a text in `code_page` (0 or 936
// GB18030; 65001 UTF-8). A lone surrogate becomes '?' in GB18030 and U+FFFD
// in UTF-8. An unknown code page gives "".
Text utf16_to_multibyte(std::u16string_view units, int code_page = kCodePageAnsi);

// All the bytes decoded as UTF-8, NULs included, no terminator; ill-formed
// pieces become U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);

// The units up to the first zero unit as GB18030, with the composite check
// of utf8_to_ansi; a lone surrogate becomes '?'.
Text utf16_to_gbk(std::u16string_view units);

}  // namespace korvalo
