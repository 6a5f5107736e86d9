/*
 * Checks classify_answer against a table of answers the engine can give, each a status, a Location
 * and a body. It also checks the texts answer_kind_text shows for each kind. In the cases, a
 * redirect is judged by its Location alone, other statuses by the body, and a result list in a 200
 * answer outweighs every sign of the check. The fixtures are trimmed pages: a verification page
 * served with status 200, a page that found nothing, and a redirect target of the check.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/answer_kind.h"
#include "query/engines/baidu_answers.h"
#include "text/text.h"

namespace korvalo {
namespace {

// The verification page the engine serves with status 200 in place of
// results, trimmed: its title, no result list, the check's script.
constexpr std::string_view kBlockPage = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
    <meta charset="utf-8">
    <title>百度安全验证</title>
    <link rel="stylesheet" href="https://ppui-static-wap.cdn.bcebos.com/static/touch/css/api/mkdjump_aac6df1.css" />
</head>
<body>
    <div class="timeout hide-callback">
        <div class="timeout-title">网络不给力，请稍后重试</div>
        <button type="button" class="timeout-button">返回首页</button>
    </div>
<script src="https://ppui-static-wap.cdn.bcebos.com/static/touch/js/mkdjump_v2_21d1ae1.js"></script>
</body>
</html>
)";

// A result page that found nothing: the list is there, empty of results.
constexpr std::string_view kNothingFound = R"(<html><head><title>百度搜索_qzxv</title></head><body>
<div id="wrapper"><div id="container"><div id="content_left" tabindex="0">
<div class="nors"><p>抱歉没有找到与<span style="font-family:宋体">“</span><em>qzxv</em>”相关的网页。</p></div>
</div></div></div></body></html>)";

// A redirect target of the check. As the Location of a 302 it marks verification; on a 200 the
// same Location is ignored and the body decides, so that case expects a result page.
constexpr std::string_view kCaptcha =
    "https://wappass.baidu.com/static/captcha/tuxing.html?&logid=11702383&ak=c27bbc89afca0463650ac9bde68ebe06"
    "&backurl=https%3A%2F%2Fwww.baidu.com%2Fs%3Fie%3Dutf-8%26wd%3Dabc%26rn%3D50&ext=x&signature=y&timestamp=1";

// For redirects, the host must be a wappass host, matched in any case and also in scheme-relative
// form, or the path must hold verify or captcha in any case. The same words only in the query,
// inside a longer host name such as notwappass, or in the user name before @ give failed.
TEST(AnswerKind, EveryAnswerTheEngineGives) {
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string body;
    AnswerKind kind;
  };
  using enum AnswerKind;
  // The smallest body the cases treat as a result list: a div whose id is exactly content_left.
  // Line breaks inside the tag, spaces around '=', capitals and unquoted values still count. A
  // longer id such as content_left_more, the id on a span, the name inside a script or a data-id
  // attribute do not.
  const std::string list = "<html><div id=\"content_left\"><div class=\"result c-container\" id=\"1\"></div></div>";
  // A 200 or 403 body counts as verification on the check's title, its request to complete the
  // check or the name wappass, also when the title is GB18030-encoded. None of these apply once
  // the list is present. A 500 fails even with a list, and status 0 stands for no answer at all.
  const Case cases[] = {
      // Redirects: decided by the Location alone.
      {"302 to the captcha", 302, std::string(kCaptcha), "<a href=\"...\">Found</a>.", verification},
      {"302 to a wappass host, no path", 302, "http://WAPPASS.baidu.com", "", verification},
      {"302 scheme-relative", 302, "//wappass.baidu.com/x", "", verification},
      {"302 to a path with verify", 307, "/sorry/Verify?x=1", "", verification},
      {"302 to a captcha path elsewhere", 302, "https://www.baidu.com/static/captcha/tuxing_v2.html", "", verification},
      {"302 captcha only in the query", 302, "https://www.baidu.com/s?wd=captcha+verify", "Found.", failed},
      {"302 host merely holding wappass", 302, "https://notwappass.baidu.com/", "", failed},
      {"302 wappass only as user name", 302, "https://wappass.x@www.baidu.com/s", "", failed},
      {"200 with a Location of the check", 200, std::string(kCaptcha), list, result_page},
      // Pages.
      {"200 verification page", 200, "", std::string(kBlockPage), verification},
      {"200 asking to complete the check", 200, "", "<p>请完成验证</p>", verification},
      {"200 naming wappass", 200, "", "<script>location='https://WAPPASS.baidu.com/'</script>", verification},
      {"200 verification page in GB18030", 200, "", utf8_to_ansi("<title>百度安全验证</title>"), verification},
      {"403 verification page", 403, "", std::string(kBlockPage), verification},
      {"200 found nothing", 200, "", std::string(kNothingFound), result_page},
      {"200 results", 200, "", list, result_page},
      {"200 results and a script naming wappass", 200, "", list + "<script>wappass</script>", result_page},
      {"list tag over lines", 200, "", "<div\n  class=\"wrap\"\n  id = 'content_left'\n>", result_page},
      {"list tag in capitals, unquoted", 200, "", "<DIV ID=content_left>", result_page},
      {"empty 200", 200, "", "", failed},
      {"500", 500, "", "<html>Internal Server Error</html>", failed},
      {"500 holding a list", 500, "", list, failed},
      {"404", 404, "", "", failed},
      {"200 without the list", 200, "", "<html><title>百度一下，你就知道</title></html>", failed},
      {"another element's id", 200, "", "<div id=\"content_left_more\"></div><span id=\"content_left\">", failed},
      {"list named outside a tag", 200, "", "<script>document.getElementById(\"content_left\")</script>", failed},
      {"a data attribute", 200, "", "<div data-id=\"content_left\">", failed},
      {"no answer", 0, "", "", failed},
  };
  // The case name goes into the failure message, so a broken row can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_answer(c.status, c.location, c.body), c.kind) << c.name;
  }
}

// The shown texts come back as GB18030 bytes, the same bytes utf8_to_ansi gives for the words; a
// result page shows an empty text.
TEST(AnswerKind, ShownTextsAreGb18030) {
  EXPECT_EQ(answer_kind_text(AnswerKind::verification), utf8_to_ansi("拦截"));
  EXPECT_EQ(answer_kind_text(AnswerKind::failed), utf8_to_ansi("失败"));
  EXPECT_EQ(answer_kind_text(AnswerKind::result_page), "");
}

}  // namespace
}  // namespace korvalo
