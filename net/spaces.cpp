#include "net/spaces.h"

namespace korvalo {
namespace {

// Length of the step that begins at `i`: two bytes after a byte of 0x80 or
// above (one when the text ends there), else one.
std::size_t step_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

bool is_space_at(std::string_view text, std::size_t i, std::size_t step) {
  if (step == 1) return text[i] == ' ';
  return text[i] == '\xA1' && text[i + 1] == '\xA1';
}

}  // namespace

Text strip_spaces(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = step_at(text, i);
    if (!is_space_at(text, i, step)) {
      if (begin == text.size()) begin = i;
      end = i + step;
    }
    i += step;
  }
  return begin < end ? Text(text.substr(begin, end - begin)) : Text();
}

Text without_spaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t step = step_at(text, i);
    if (!is_space_at(text, i, step)) out.append(text.substr(i, step));
    i += step;
  }
  return out;
}

}  // namespace korvalo
