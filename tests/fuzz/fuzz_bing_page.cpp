// The 必应 page reader on arbitrary pages: it must never read out of bounds,
// hang or recurse, and what it reads must hold together: ranks count up from
// 1 in page order, blocks only on pages with a list, bytes after a NUL never
// count, the answer is a result page exactly when the list is there, no block
// ever needs a request, and a click-counter target is read back as written.
//
// Input: the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/engines/bing_page.h"
#include "tests/fuzz/result_blocks_fuzz.h"

namespace {

using namespace korvalo;
using korvalo::fuzz::check;

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
  return out;  // no padding, as the engine writes it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);

  const ResultBlocks read = read_bing_blocks(page);
  const std::size_t length = fuzz::check_blocks(read, page);
  for (const ResultBlock& block : read.blocks) {
    check(!block.link_is_redirect);
    // The link is held decoded; read again, a link without references is the same.
    if (block.link.find(';') == std::string::npos) {
      if (const auto target = bing_link_target(block.link)) check(block.address == *target);
    }
  }
  if (length == page.size()) {
    check(fuzz::same(read, read_bing_blocks(page + '\0' + "<ol id=b_results><li class=b_algo><h2><a href=/x>")));
  }
  check((classify_bing_answer(200, "", page) == AnswerKind::result_page) == read.has_list);
  check(classify_bing_answer(0, "", page) == AnswerKind::failed);
  (void)classify_bing_answer(302, page.substr(0, 200), "");

  // Any text as a link, and any text as a target written the engine's way.
  if (const auto target = bing_link_target(page.substr(0, 4096))) {
    check(target->starts_with("http://") || target->starts_with("https://"));
  }
  std::string target = "https://" + page.substr(0, 512);
  bool plain = true;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    plain = plain && byte >= 0x20 && byte != 0x7F;
  }
  const auto decoded = bing_link_target("https://www.bing.com/ck/a?!&&p=1&u=a1" + base64url(target) + "&ntb=1");
  check(plain ? decoded == target : !decoded);

  const std::string url = bing_search_url("https://cn.bing.com", page.substr(0, 256), static_cast<int>(size));
  check(url.starts_with("https://cn.bing.com/search?q="));
  for (const char c : url) check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
  return 0;
}
