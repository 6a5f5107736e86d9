// Feeds arbitrary bytes to the reading of search answers: the answer kind
// of a page, a Location and a status, and the engine address. The first two
// bytes give the status, the input up to the first NUL plays the Location
// and the engine address, the rest the body. Besides memory errors and hangs
// it checks what the callers rely on: a page whose list opens first is a
// result page whatever follows, nothing at all is never a result page, no
// status of 400 or more gives a result page, and an engine address that
// parses comes back the same when its origin is parsed again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "query/answer_kind.h"
#include "query/engines/baidu_answers.h"
#include "query/engine_host.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvalo::AnswerKind;
  if (size < 2) return 0;
  const int status = data[0] * 3 + data[1] % 3;  // 0..767
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t nul = input.find('\0');
  const std::string_view location = input.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const AnswerKind kind = korvalo::classify_answer(status, location, body);
  if (status == 0 || body.empty()) check(kind != AnswerKind::result_page);
  if (status >= 400) check(kind != AnswerKind::result_page);
  korvalo::is_verification_location(body);
  if (status > 0 && status < 300) {
    const std::string listed = "<div id=\"content_left\">" + std::string(body);
    check(korvalo::classify_answer(status, location, listed) == AnswerKind::result_page);
  }

  const korvalo::EngineBaseParse parsed = korvalo::parse_engine_base(location);
  check(parsed.base.has_value() == parsed.error.empty());
  if (parsed.base) {
    const korvalo::EngineBaseParse again = korvalo::parse_engine_base(parsed.base->origin());
    check(again.base && again.base->origin() == parsed.base->origin());
    check(again.base->host == parsed.base->host);
  }
  return 0;
}
