// Compiles a pattern with PCRE2 over 8-bit UTF-8 and runs it across a subject once, inside create.
// It keeps group 0 plus every capture group's span for each match as one flat array. Pattern and
// subject both pass through Utf8Subject, and text_offset maps matched UTF-8 offsets back to
// offsets in the original subject, which match_text and sub_match_text cut from. The accessors
// read only what the last create stored, by 1-based match number and group index.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex/regex_object.h"

#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "text/expression_options.h"
#include "text/utf8_subject.h"

namespace korvalo {
namespace {

// Budgets that stop a runaway pattern: backtracking steps per search, and the
// memory the interpreter may take for its backtracking frames (KiB).
constexpr uint32_t kMatchLimit = 10'000'000;
// 128 * 1024 KiB is 128 MiB.
constexpr uint32_t kHeapLimitKib = 128 * 1024;

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// Returns null if compiling fails. If the JIT step fails, the code stays usable through the
// interpreter.
Code compile(const std::string& pattern, bool case_sensitive, bool multi_line) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  set_expression_newline(context.get());
  const uint32_t options = expression_compile_options(case_sensitive, multi_line);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                          &error_offset, context.get()));
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // the interpreter when JIT is missing
  return code;
}

// The length of the UTF-8 character that begins at `offset`.
std::size_t character_length(const std::string& utf8, std::size_t offset) {
  std::size_t end = offset + 1;
  while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  return end - offset;
}

}  // namespace

bool RegexObject::create(std::string_view pattern, std::string_view subject, bool case_sensitive,
                         bool multi_line, bool global, bool quote_token) {
  pattern = pattern.substr(0, pattern.find('\0'));
  subject = subject.substr(0, subject.find('\0'));
  // All state is reset before any early return, so a failed create keeps no old matches, while
  // pattern() still returns the new pattern.
  has_pattern_ = true;
  ran_ = false;
  pattern_ = quote_token ? replace_quote_token(pattern) : Text(pattern);
  subject_.clear();
  group_count_ = 0;
  spans_.clear();
  // Subjects longer than INT_MAX / 2 bytes are refused before conversion. Spans store int offsets.
  if (subject.size() > INT_MAX / 2) return false;

  Utf8Subject utf8_pattern;
  Utf8Subject utf8_subject;
  if (!utf8_pattern.assign(pattern_) || !utf8_subject.assign(subject)) return false;
  Code code = compile(utf8_pattern.utf8(), case_sensitive, multi_line);
  if (!code) return false;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> limits(pcre2_match_context_create(nullptr));
  if (!data || !limits) return false;
  pcre2_set_match_limit(limits.get(), kMatchLimit);
  pcre2_set_heap_limit(limits.get(), kHeapLimitKib);
  uint32_t captures = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
  // The capture count excludes group 0, so each match stores groups + 1 spans.
  const int groups = static_cast<int>(captures);

  const std::string& text = utf8_subject.utf8();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::vector<Span> spans;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The converted subject is well-formed UTF-8 by construction.
    int result = pcre2_match(code.get(), bytes, text.size(), start, PCRE2_NO_UTF_CHECK, data.get(), limits.get());
    if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
      // Deep backtracking outgrew the JIT stack: the interpreter keeps its
      // frames on the heap, within the heap budget.
      result = pcre2_match(code.get(), bytes, text.size(), start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data.get(),
                           limits.get());
    }
    if (result == PCRE2_ERROR_NOMATCH) break;
    if (result < 0) return false;  // a budget ran out or the engine failed
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    for (int group = 0; group <= groups; ++group) {
      const PCRE2_SIZE from = vector[2 * group];
      const PCRE2_SIZE to = vector[2 * group + 1];
      // An unset group still takes its slot, which keeps every match at groups + 1 spans.
      if (from == PCRE2_UNSET || to == PCRE2_UNSET || from > to) {
        spans.push_back(Span{});
        continue;
      }
      const int text_from = utf8_subject.text_offset(from);
      spans.push_back(Span{text_from, utf8_subject.text_offset(to) - text_from});
    }
    if (!global) break;
    // The next search begins where this match ended; after an empty match it
    // begins one character further on, so that every position is tried once.
    std::size_t next = vector[1];
    // This runs after an empty match, or when the end did not move past `start`. For example, an
    // empty match at 3 moves to 3 plus the length of the character there. At the end of the text,
    // the loop stops.
    if (next <= start || next == vector[0]) {
      next = std::max(next, start);
      if (next >= text.size()) break;
      next += character_length(text, next);
    }
    start = next;
  }

  // Results are stored only after every search succeeded.
  ran_ = true;
  subject_ = Text(subject);
  group_count_ = groups;
  spans_ = std::move(spans);
  return true;
}

Text RegexObject::pattern() const { return has_pattern_ ? pattern_ : Text(); }

// For example, 6 stored spans with 1 group give 3 matches.
int RegexObject::match_count() const { return static_cast<int>(spans_.size() / (group_count_ + 1)); }

int RegexObject::sub_match_count() const { return match_count() > 0 ? group_count_ : 0; }

// `n` is 1-based and group 0 is the whole match. A span with a negative start counts as absent.
const RegexObject::Span* RegexObject::span(int n, int group) const {
  if (n < 1 || n > match_count() || group < 0 || group > group_count_) return nullptr;
  const Span& found = spans_[static_cast<std::size_t>(n - 1) * (group_count_ + 1) + group];
  return found.start >= 0 ? &found : nullptr;
}

Text RegexObject::match_text(int n, int* position) const {
  const Span* found = span(n, 0);
  if (position) *position = found ? found->start : -1;
  return found ? subject_.substr(found->start, found->length) : Text();
}

Text RegexObject::sub_match_text(int n, int group, int* position) const {
  // Group 0 is not accepted here; only groups from 1 up.
  const Span* found = group >= 1 ? span(n, group) : nullptr;
  if (position) *position = found ? found->start : -1;
  return found ? subject_.substr(found->start, found->length) : Text();
}

}  // namespace korvalo
