/*
 * Maps an answer kind to the rank cell's Text: the fixed labels for verification and failure, and
 * an empty Text for a result page.
 */
#include "query/answer_kind.h"

namespace korvalo {

Text answer_kind_text(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::verification:
      return Text(answer_text::kBlocked);
    case AnswerKind::failed:
      return Text(answer_text::kFailed);
    case AnswerKind::result_page:
      break;
  }
  return {};
}

}  // namespace korvalo
