#pragma once
// A Text turned into UTF-8 for the expression engine, with the way back from
// a UTF-8 offset to the byte offset in the Text it came from.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace korvalo {

class Utf8Subject {
public:
  Utf8Subject() = default;
  Utf8Subject(const Utf8Subject&) = delete;
  Utf8Subject& operator=(const Utf8Subject&) = delete;
  ~Utf8Subject();

  // Converts `text` (GB18030, up to its first NUL). Ill-formed bytes come out
  // as U+FFFD. False when no converter can be made.
  bool assign(std::string_view text);

  const std::string& utf8() const { return utf8_; }

  // The offset in the Text of the character that begins at `utf8_offset`
  // (or of the end, for utf8().size()).
  int text_offset(std::size_t utf8_offset) const;

private:
  // Converts text[from, to) through the GB18030 converter.
  bool convert(std::string_view text, std::size_t from, std::size_t to);
  void append(char32_t code_point, int text_offset);

  // Between two anchors every character advances both offsets by the same
  // number of bytes: ASCII runs need no anchor, each other character one.
  struct Anchor {
    std::size_t utf8_offset;
    int text_offset;
  };
  std::string utf8_;
  std::vector<Anchor> anchors_;
  int text_length_ = 0;
  UConverter* converter_ = nullptr;
};

}  // namespace korvalo
