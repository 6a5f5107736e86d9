/*
 * Converts a GB18030 Text to UTF-8 through an ICU converter and keeps anchors so that a UTF-8
 * offset found by the expression engine can be mapped back to a byte offset in the Text. assign
 * decodes the input in slices of UTF-16 units and pairs surrogates itself. It hands each code
 * point, with the Text offset where it began, to append. append encodes the code point and adds an
 * anchor only where the two offsets stop advancing in step. text_offset finds the last anchor at
 * or before an offset and adds the distance from it.
 */
#include "regex/utf8_subject.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

namespace korvalo {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

// Example: "a" sits at Text 0, then a two-byte GB18030 character at Text 1 that takes three UTF-8
// bytes. The next character, at Text 3 and UTF-8 4, finds 3 - 0 != 4 - 0 and pushes anchor {4, 3}.
void Utf8Subject::append(char32_t code_point, int text_offset) {
  const std::size_t here = utf8_.size();
  const Anchor& last = anchors_.back();
  if (static_cast<std::size_t>(text_offset - last.text_offset) != here - last.utf8_offset) {
    anchors_.push_back({here, text_offset});
  }
  if (code_point < 0x80) {
    utf8_.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    utf8_.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    utf8_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    utf8_.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    utf8_.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    utf8_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    utf8_.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    utf8_.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    utf8_.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    utf8_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool Utf8Subject::assign(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  utf8_.clear();
  // Starting again from the single anchor {0, 0} gives text_offset an anchor at UTF-8 offset 0 to
  // fall back on.
  anchors_.assign(1, Anchor{0, 0});
  text_length_ = static_cast<int>(text.size());
  if (text.empty()) return true;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("GB18030", &status));
  if (U_FAILURE(status)) return false;
  utf8_.reserve(text.size() + text.size() / 4);

  // Converted in slices of UTF-16 units; offsets tell where in the Text each
  // unit's character began (-1 for units held over from an earlier slice).
  constexpr std::size_t kSlice = 8192;
  std::array<UChar, kSlice> units;
  std::array<int32_t, kSlice> offsets;
  const char* source = text.data();
  const char* const source_end = text.data() + text.size();
  char16_t lead = 0;  // a high surrogate waiting for its partner
  int lead_offset = 0;
  int last_offset = 0;
  for (;;) {
    const int slice_base = static_cast<int>(source - text.data());
    UChar* target = units.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, units.data() + kSlice, &source, source_end,
                   offsets.data(), true, &status);
    const std::size_t produced = static_cast<std::size_t>(target - units.data());
    for (std::size_t i = 0; i < produced; ++i) {
      const char16_t unit = units[i];
      // Units carried over from an earlier call report -1 and take the previous unit's offset.
      const int offset = offsets[i] >= 0 ? slice_base + offsets[i] : last_offset;
      last_offset = offset;
      // A pending high surrogate not followed by a low one becomes U+FFFD at its own offset, and
      // the current unit is then handled afresh.
      if (lead != 0) {
        if (U16_IS_TRAIL(unit)) {
          append(U16_GET_SUPPLEMENTARY(lead, unit), lead_offset);
          lead = 0;
          continue;
        }
        append(0xFFFD, lead_offset);
        lead = 0;
      }
      if (U16_IS_LEAD(unit)) {
        lead = unit;
        lead_offset = offset;
      } else if (U16_IS_TRAIL(unit)) {
        append(0xFFFD, offset);
      } else {
        append(unit, offset);
      }
    }
    // A full buffer means input is left over; source has moved on, so the next pass recomputes
    // slice_base from it.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return false;
    break;
  }
  // A high surrogate left at the very end also becomes U+FFFD.
  if (lead != 0) append(0xFFFD, lead_offset);
  const Anchor& last = anchors_.back();
  // A closing anchor maps utf8().size() to text_length_ even when the last characters changed
  // length.
  if (static_cast<std::size_t>(text_length_ - last.text_offset) != utf8_.size() - last.utf8_offset) {
    anchors_.push_back({utf8_.size(), text_length_});
  }
  return true;
}

int Utf8Subject::text_offset(std::size_t utf8_offset) const {
  auto after = std::upper_bound(anchors_.begin(), anchors_.end(), utf8_offset,
                                [](std::size_t offset, const Anchor& anchor) { return offset < anchor.utf8_offset; });
  // upper_bound never returns begin here, because the first anchor's UTF-8 offset is 0.
  const Anchor& anchor = *(after - 1);
  const std::size_t offset = anchor.text_offset + (utf8_offset - anchor.utf8_offset);
  return static_cast<int>(std::min<std::size_t>(offset, static_cast<std::size_t>(text_length_)));
}

}  // namespace korvalo
