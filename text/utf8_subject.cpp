#include "text/utf8_subject.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korvalo {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// The length of the well-formed GB18030 character at `at` (which is not
// ASCII), or 0 when the bytes there do not form one.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  if (!in(byte(0), 0x81, 0xFE) || left < 2) return 0;
  if (in(byte(1), 0x40, 0x7E) || in(byte(1), 0x80, 0xFE)) return 2;
  if (left >= 4 && in(byte(1), 0x30, 0x39) && in(byte(2), 0x81, 0xFE) && in(byte(3), 0x30, 0x39)) return 4;
  return 0;
}

}  // namespace

void Utf8Subject::mark_characters(std::size_t utf8_offset, int text_offset, std::size_t utf8_step, int text_step,
                                  std::size_t count) {
  if (count == 0) return;
  // A start one step of the current run after the last start continues the
  // run; any other start begins a run at the last start. (The text's own
  // start is noted before anything else, as the first run's anchor.)
  const auto note = [this](std::size_t utf8_gap, int text_gap) {
    Anchor& run = anchors_.back();
    if (run.utf8_step == 0) {
      run.utf8_step = static_cast<std::uint32_t>(utf8_gap);
      run.text_step = text_gap;
    } else if (utf8_gap != run.utf8_step || text_gap != run.text_step) {
      anchors_.push_back({static_cast<std::uint32_t>(last_utf8_), last_text_, static_cast<std::uint32_t>(utf8_gap),
                          text_gap});
    }
  };
  if (utf8_offset != last_utf8_) {
    note(utf8_offset - last_utf8_, text_offset - last_text_);
    last_utf8_ = utf8_offset;
    last_text_ = text_offset;
  }
  if (count > 1) {
    note(utf8_step, text_step);
    last_utf8_ += (count - 1) * utf8_step;
    last_text_ += static_cast<int>(count - 1) * text_step;
  }
}

void Utf8Subject::append(char32_t code_point, int text_offset) {
  mark_characters(utf8_.size(), text_offset, 0, 0, 1);
  char bytes[4];
  std::size_t length;
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    length = 1;
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 4;
  }
  utf8_.append(bytes, length);
}

bool Utf8Subject::convert(std::string_view text, std::size_t from, std::size_t to) {
  if (!converter_) {
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open("GB18030", &status);
    if (U_FAILURE(status)) {
      converter_ = nullptr;
      return false;
    }
  }
  ucnv_resetToUnicode(converter_);
  // Converted in slices of UTF-16 units; offsets tell where in the piece each
  // unit's character began (-1 for units held over from an earlier slice).
  constexpr std::size_t kSlice = 4096;
  std::array<UChar, kSlice> units;
  std::array<int32_t, kSlice> offsets;
  const char* source = text.data() + from;
  const char* const source_end = text.data() + to;
  char16_t lead = 0;  // a high surrogate waiting for its partner
  int lead_offset = 0;
  int last_offset = static_cast<int>(from);
  for (;;) {
    const int slice_base = static_cast<int>(source - text.data());
    UChar* target = units.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, units.data() + kSlice, &source, source_end, offsets.data(), true, &status);
    const std::size_t produced = static_cast<std::size_t>(target - units.data());
    for (std::size_t i = 0; i < produced; ++i) {
      const char16_t unit = units[i];
      const int offset = offsets[i] >= 0 ? slice_base + offsets[i] : last_offset;
      last_offset = offset;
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
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return false;
    break;
  }
  if (lead != 0) append(0xFFFD, lead_offset);
  return true;
}

Utf8Subject::~Utf8Subject() {
  if (converter_) ucnv_close(converter_);
}

bool Utf8Subject::assign(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.size() >= kMaxTextBytes) return false;
  utf8_.clear();
  anchors_.assign(1, Anchor{0, 0});
  last_utf8_ = 0;
  last_text_ = 0;
  text_length_ = static_cast<int>(text.size());
  utf8_.reserve(text.size() + text.size() / 2);

  // ASCII runs are copied as they are. Each other run goes to the converter
  // whole, up to an ASCII byte that follows a well-formed character; once
  // the bytes stop forming characters, the rest of the text goes with it, so
  // that ill-formed bytes come out as the converter reads them in context.
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      std::size_t end = at + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      mark_characters(utf8_.size(), static_cast<int>(at), 1, 1, end - at);
      utf8_.append(text.data() + at, end - at);
      at = end;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
      const std::size_t length = character_length(text, end);
      if (length == 0) {
        end = text.size();
        break;
      }
      end += length;
    }
    if (!convert(text, at, end)) return false;
    at = end;
  }
  if (!utf8_.empty()) mark_characters(utf8_.size(), text_length_, 0, 0, 1);  // the end
  return true;
}

int Utf8Subject::text_offset(std::size_t utf8_offset) const {
  auto after = std::upper_bound(anchors_.begin(), anchors_.end(), utf8_offset,
                                [](std::size_t offset, const Anchor& anchor) { return offset < anchor.utf8_offset; });
  const Anchor& anchor = *(after - 1);
  long long offset = anchor.text_offset;
  if (anchor.utf8_step != 0) {
    offset += static_cast<long long>((utf8_offset - anchor.utf8_offset) / anchor.utf8_step) * anchor.text_step;
  }
  return static_cast<int>(std::clamp<long long>(offset, 0, text_length_));
}

}  // namespace korvalo
