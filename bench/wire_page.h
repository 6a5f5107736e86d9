#pragma once
// A result page as the engine sends it (UTF-8), for the benchmarks: 100
// organic results on "www.siteN.example" (N = 1…100), mixed as the engine's
// pages are: markup, inline data and script in ASCII, titles and snippets in
// Chinese. The page grows to about `bytes` through the snippets and scripts.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalo::bench {

inline std::string wire_page(std::size_t bytes, std::string_view link_host = "www.baidu.com") {
  constexpr int kResults = 100;
  // Each block carries about this much filler, a little less than half of
  // it Chinese.
  const std::size_t per_block = bytes > 60'000 ? (bytes - 60'000) / kResults : 0;
  const std::string chinese =
      "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE5\x85\xB3\xE4\xBA\x8E\xE5\x85\xB3\xE9\x94\xAE"
      "\xE8\xAF\x8D\xE7\x9A\x84\xE6\x91\x98\xE8\xA6\x81\xEF\xBC\x8C";  // 这是一段关于关键词的摘要，
  std::string snippet;
  while (snippet.size() < per_block * 45 / 100) snippet += chinese;
  std::string script;
  while (script.size() < per_block * 55 / 100) {
    script += "bds.comm.ubsurl=\"http://sclick.baidu.com/w.gif\";var s_domain={\"base\":\"home\",\"protocol\":\"http:\"};";
  }

  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>kw_\xE7\x99\xBE\xE5\xBA\xA6\xE6\x90\x9C\xE7\xB4\xA2"
      "</title></head><body><div id=\"head\"><span>\xE7\x99\xBE\xE5\xBA\xA6\xE9\xA6\x96\xE9\xA1\xB5</span></div>"
      "<div id=\"wrapper\"><div id=\"content_left\">"
      "<div class=\"c-container ec-ad\" id=\"top1\"><p>Ad.Example.COM</p></div>";
  page.reserve(bytes + 4096);
  for (int n = 1; n <= kResults; ++n) {
    const std::string number = std::to_string(n);
    page += "<div class=\"result c-container\" id=\"" + number + "\" srcid=\"1599\" tpl=\"se_com_default\"><h3 class=\"t\">";
    page += "<a data-click=\"{'F':'778317EA','T':'1','y':'EFBCEFBC'}\" href=\"http://";
    page += link_host;
    page += "/link?url=0a1b2c3d" + number + "\" target=\"_blank\">\xE6\xB5\x8B\xE8\xAF\x95\xE6\xA0\x87\xE9\xA2\x98 " +
            number + "</a></h3>";  // 测试标题
    page += "<div class=\"c-abstract\">" + snippet + "</div><script>" + script + "</script>";
    page += "<div class=\"f13\"><span class=\"c-showurl\">www.site" + number + ".example/</span></div></div>\n";
  }
  page += "</div><div class=\"nums\">\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0"
          "\xE7\x9B\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C\xE7\xBA\xA6" "100,000,000\xE4\xB8\xAA</div>";  // 百度为您找到相关结果约…个
  // The page foot: related searches and the pager, as long as the rest allows.
  std::string foot = "<div id=\"rs\"><table><tr><th><a href=\"/s?wd=related\">related</a></th></tr></table></div>";
  while (page.size() + foot.size() + 64 < bytes) page += foot;
  page += "</div></body></html>\n";
  return page;
}

}  // namespace korvalo::bench
