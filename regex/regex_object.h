#pragma once
// RegexObject: one pattern run once over one subject, its matches kept for
// reading and for replacing.
//
// The dialect is the script engines' one: Perl-like syntax with lazy
// quantifiers, look-ahead and back references; \d \w \s \b are ASCII only
// (a full-width space is no \s); a back reference to a group that took no part
// matches the empty text; [^] matches any character and [] none; \uXXXX and
// \xXX as the script engines read them. Without multi-line, $ matches only at
// the very end. With multi-line, ^ and $ also match after and before a CR or
// an LF (a CR LF pair counts as one line break). Letter case is folded by
// Unicode simple case folding unless case_sensitive.
//
// Texts are GB18030 (Text). Match texts and replacements are cut out of the
// subject's own bytes, so they come back exactly as they stand there.
// Positions are byte offsets from 0 in the subject.
//
// A pattern that runs away (catastrophic backtracking) stops at a fixed
// budget, and create returns false. An object belongs to one thread; objects
// on different threads share nothing.

#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvalo {

class RegexObject {
public:
  // Compiles the pattern with the options and runs it over the whole subject
  // (every match when global, else the first). With quote_token, every "#引号"
  // in the pattern stands for a quotation mark. True when the run produced a
  // match collection, even an empty one; false for an invalid pattern or a
  // runaway run, which leave no matches.
  bool create(std::string_view pattern, std::string_view subject, bool case_sensitive = false,
              bool multi_line = true, bool global = true, bool quote_token = false);

  // The pattern of the last create (quote tokens replaced), "" before any.
  Text pattern() const;

  // The subject of the last successful create with its matches replaced. In
  // the replacement, $1..$99 stand for a group's text, $& for the match, $`
  // and $' for the subject before and after it, $$ for one $; any other $
  // stays as it is. "" when the last create failed or none was made.
  Text replace(std::string_view replacement) const;

  int match_count() const;

  // Match n (from 1); "" when out of range. `position` receives the match's
  // byte offset in the subject from 0, or -1 when there is no such match.
  Text match_text(int n, int* position = nullptr) const;

  // The text that group `group` (from 1) captured in match n, "" when out of
  // range or when the group took no part. `position` receives its byte offset
  // in the subject from 0, or -1 in those two cases.
  Text sub_match_text(int n, int group, int* position = nullptr) const;

  // The number of capturing groups, as counted in the first match; 0 when
  // there is no match.
  int sub_match_count() const;

private:
  struct Span {
    int start = -1;  // byte offset in subject_, -1 when the group took no part
    int length = 0;
  };

  const Span* span(int n, int group) const;

  bool has_pattern_ = false;
  bool ran_ = false;        // the last create produced a match collection
  Text pattern_;
  Text subject_;
  int group_count_ = 0;     // capturing groups of the pattern
  std::vector<Span> spans_; // per match: the whole match, then each group
};

}  // namespace korvalo
