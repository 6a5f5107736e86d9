// The 百度移动 (Baidu on phones) reader on arbitrary pages; what must hold is
// in engine_reader_fuzz.h.
// Input: the site text, a line feed, then the page.

#include <cstddef>
#include <cstdint>

#include "tests/fuzz/engine_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return korvalo::fuzz::read_engine_page("baidu-mobile", data, size);
}
