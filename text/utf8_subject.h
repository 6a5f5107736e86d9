#pragma once
// A Text turned into UTF-8 for the expression engine, with the way back from
// a UTF-8 offset to the byte offset in the Text it came from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace korvalo {

class Utf8Subject {
public:
  static constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

  Utf8Subject() = default;
  Utf8Subject(const Utf8Subject&) = delete;
  Utf8Subject& operator=(const Utf8Subject&) = delete;
  ~Utf8Subject();

  // Converts `text` (GB18030, up to its first NUL). Ill-formed bytes come out
  // as U+FFFD. False when no converter can be made or the text holds
  // kMaxTextBytes or more.
  bool assign(std::string_view text);

  const std::string& utf8() const { return utf8_; }

  // The offset in the Text of the character that begins at `utf8_offset`
  // (or of the end, for utf8().size()).
  int text_offset(std::size_t utf8_offset) const;

private:
  // Converts text[from, to) through the GB18030 converter.
  bool convert(std::string_view text, std::size_t from, std::size_t to);
  void append(char32_t code_point, int text_offset);
  // Notes that `count` characters begin at `utf8_offset` and `text_offset`
  // and each one after the other, `utf8_step` and `text_step` bytes apart.
  void mark_characters(std::size_t utf8_offset, int text_offset, std::size_t utf8_step, int text_step,
                       std::size_t count);

  // The characters' starts in both texts, as runs: from an anchor on, each
  // character is as long as the one before it in both texts (an ASCII run,
  // a run of two-byte characters that take three bytes in UTF-8), so that a
  // page needs an anchor per change of script, not per character. The last
  // run also holds the end of the text.
  struct Anchor {
    std::uint32_t utf8_offset;  // below 3 GiB: each text byte gives at most three
    std::int32_t text_offset;
    std::uint32_t utf8_step = 0;  // 0 while the run holds only its start
    std::int32_t text_step = 0;
  };
  std::string utf8_;
  std::vector<Anchor> anchors_;
  std::size_t last_utf8_ = 0;  // the last character start noted
  int last_text_ = 0;
  int text_length_ = 0;
  UConverter* converter_ = nullptr;
};

}  // namespace korvalo
