// Counting the occurrences of a literal text.
//
// The count is defined through the expression engine (PCRE2 on the text
// turned into UTF-8, compiled as the expression objects compile): the literal
// is escaped into a pattern and the engine counts its matches (global,
// multi-line, letter case folded unless asked otherwise). Counting the result openings of a
// 1 MB page that way costs a conversion of the whole page, so an ASCII
// literal takes a direct path that gives the same numbers:
//  - the engine sees the page as the characters the GB18030 decoder reads,
//    and an ASCII byte where a character begins is always a character of its
//    own, so an ASCII literal matches exactly at those byte positions where
//    its bytes stand (letters compared case-folded when asked);
//  - with letter case folded, the engine also takes KELVIN SIGN for k and
//    LATIN SMALL LETTER LONG S for s; a literal holding k or s counted in a
//    text holding either character goes the engine's way.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "text/expression_options.h"
#include "text/gb18030.h"
#include "text/text.h"
#include "text/utf8_subject.h"

namespace korvalo {
namespace {

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

constexpr std::string_view kEscaped = "\\(){[]?.|+*^$";

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

unsigned char fold_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// True when the bytes of `c` stand anywhere in the text (the first byte of
// a four-byte code is rare in text, so the search runs on memchr).
bool holds_character(std::string_view text, char32_t c) {
  char bytes[4];
  const std::string_view needle(bytes, gb18030::encode(c, bytes));
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (std::string_view(p, static_cast<std::size_t>(end - p)).starts_with(needle)) return true;
    ++p;
  }
  return false;
}

// Counts an ASCII literal by a plain byte search; a hit counts
// when a character begins there. -1 when the engine must decide.
int count_ascii_literal(std::string_view text, std::string_view literal, bool fold_case) {
  if (fold_case) {
    bool folding_letter = false;
    for (const char c : literal) {
      const unsigned char folded = fold_ascii(static_cast<unsigned char>(c));
      folding_letter = folding_letter || folded == 'k' || folded == 's';
    }
    // Folded, the engine takes KELVIN SIGN for k and LONG S for s.
    if (folding_letter && (holds_character(text, 0x212A) || holds_character(text, 0x017F))) return -1;
  }
  gb18030::DecoderStarts starts(text);
  int count = 0;
  for (std::size_t at = gb18030::find_bytes(text, 0, literal, fold_case); at != std::string_view::npos;
       at = gb18030::find_bytes(text, at, literal, fold_case)) {
    if (starts.begins_at(at)) {
      ++count;
      at += literal.size();
      starts.restart_at(at);
    } else {
      ++at;
    }
  }
  return count;
}

}  // namespace

Text escape_literal(std::string_view literal) {
  literal = up_to_nul(literal);
  Text pattern;
  pattern.reserve(literal.size() * 2);
  for (std::size_t i = 0; i < literal.size();) {
    const auto lead = static_cast<unsigned char>(literal[i]);
    const std::size_t length = gb18030::character_length(literal, i);
    if (lead < 0x80) {
      if (kEscaped.find(literal[i]) != std::string_view::npos) pattern.push_back('\\');
      pattern.push_back(literal[i]);
    } else if (length == 4 || (length == 2 && static_cast<unsigned char>(literal[i + 1]) != 0xFF &&
                               (static_cast<unsigned char>(literal[i + 1]) < 0x30 ||
                                static_cast<unsigned char>(literal[i + 1]) > 0x39))) {
      pattern.append(literal.substr(i, length));
    } else {
      // An ill-formed piece reads as U+FFFD; written as such, the bytes
      // after it keep the meaning they have in the literal.
      char bytes[4];
      pattern.append(bytes, gb18030::encode(gb18030::kReplacement, bytes));
    }
    i += length;
  }
  return pattern;
}

int count_occurrences_by_expression(std::string_view text, std::string_view literal, bool case_sensitive) {
  Utf8Subject pattern;
  Utf8Subject subject;
  if (!pattern.assign(escape_literal(literal)) || !subject.assign(up_to_nul(text))) return 0;
  struct CompileContextFree {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
  };
  struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
  };
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
  if (!context) return 0;
  set_expression_newline(context.get());
  const std::uint32_t options = expression_compile_options(case_sensitive, true);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  const std::string& p = pattern.utf8();
  std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                                           options, &error, &error_offset, context.get()));
  if (!code) return 0;
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!data) return 0;

  const std::string& s = subject.utf8();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(s.data());
  int count = 0;
  std::size_t start = 0;
  while (start <= s.size()) {
    const int result = pcre2_match(code.get(), bytes, s.size(), start, PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) break;
    if (result < 0) return 0;  // the engine failed: no count, as an expression object gives none
    ++count;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    // After an empty match the next search begins one character further on.
    std::size_t next = vector[1];
    if (next <= start || next == vector[0]) {
      next = std::max<std::size_t>(next, start);
      if (next >= s.size()) break;
      ++next;
      while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
    }
    start = next;
  }
  return count;
}

int count_occurrences(std::string_view text, std::string_view literal, bool case_sensitive) {
  text = up_to_nul(text);
  literal = up_to_nul(literal);
  if (!literal.empty() && is_ascii(literal)) {
    const int count = count_ascii_literal(text, literal, !case_sensitive);
    if (count >= 0) return count;
  }
  return count_occurrences_by_expression(text, literal, case_sensitive);
}

}  // namespace korvalo
