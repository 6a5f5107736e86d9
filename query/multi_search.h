#pragma once
// One pass over a page for many short texts at once: the sites of a
// multi-site run and the result opening, instead of one pass each.
//
// Each text is filed in one of eight groups by its first three bytes (texts
// that share them go together). For every position of the page, vector
// table look-ups on the low and high halves of the three bytes there give
// the groups whose first bytes may stand at it; only those texts are then
// compared whole. ASCII letters are compared case-folded throughout: the
// caller tells an exact occurrence from the bytes it is given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvalo {

class MultiSearch {
public:
  // Receives the occurrences in rising order of position (several texts
  // standing at one position in no set order); returns false to end the
  // search.
  class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual bool found(std::size_t text, std::size_t at) = 0;
  };

  // `texts` must stay alive while the object is used; each holds at least
  // kMinLength bytes; at most kMaxTexts of them.
  explicit MultiSearch(std::vector<std::string_view> texts);

  static constexpr std::size_t kMinLength = 3;
  static constexpr std::size_t kMaxTexts = 4096;

  // The processor has the vector instructions the search needs (AVX2, or
  // AVX-512 with its byte and word instructions, within vector_bits()).
  static bool available();

  // Every occurrence, letter case folded, of every text that lies wholly in
  // text[from, text.size()), until the visitor ends the search.
  void search(std::string_view text, std::size_t from, Visitor& visitor) const;

private:
  bool check_position(const unsigned char* s, std::size_t n, std::size_t at, std::uint8_t groups,
                      Visitor& visitor) const;

  // Eight bytes of a text of eight or more, from its middle where texts
  // that share their beginning differ: compared first, in one step, with
  // the letters' 0x20 bit set on both sides.
  struct Word {
    std::size_t at = 0;
    std::uint64_t value = 0;
    std::uint64_t letters = 0;  // 0x20 in each byte that holds a letter
  };

  std::vector<std::string_view> texts_;
  std::vector<Word> words_;
  std::array<std::vector<std::uint16_t>, 8> groups_;  // the texts of each group
  // For byte k (0-2) of a position: the groups allowed by its low half and by its high half.
  std::array<std::array<std::uint8_t, 16>, 3> low_;
  std::array<std::array<std::uint8_t, 16>, 3> high_;
};

}  // namespace korvalo
