/*
 * Builds synthetic search-result HTML pages for tests from a ResultPageSpec. Each landing address
 * is hex-encoded into the query of a result's link by landing_token, and landing_from_token turns
 * such a token back into the address. build_result_page writes a head block, an optional list
 * opening, top ads, then ad and numbered organic blocks, an optional count line and trailing
 * paragraphs. numbered_results and todays_results fill a spec with two different layouts of
 * generated sites.
 */
#include "tests/support/result_page.h"

namespace korvalo::test {
namespace {

// Lowercase digits: landing_token emits only these, while hex_value also accepts uppercase when
// decoding.
constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 filler of at least `bytes` bytes, made of whole characters.
std::string filler(std::size_t bytes) {
  // Only whole copies of the piece are appended, so no multi-byte character is ever split; the
  // text can exceed `bytes` by up to one piece less a byte, which the reserve allows for, and zero
  // bytes gives an empty string.
  static const std::string piece = "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE6\x91\x98\xE8\xA6\x81 ";  // 这是一段摘要
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  return text;
}

}  // namespace

// Two hex digits per byte, high nibble first: "A/" (0x41, 0x2F) becomes "412f", and an empty
// landing gives an empty token.
std::string landing_token(std::string_view landing) {
  std::string token;
  token.reserve(landing.size() * 2);
  for (const char ch : landing) {
    const auto c = static_cast<unsigned char>(ch);
    token.push_back(kHex[c >> 4]);
    token.push_back(kHex[c & 0x0F]);
  }
  return token;
}

// An odd length or any non-hex character gives an empty string, the same as decoding an empty
// token; "412F" gives "A/".
std::string landing_from_token(std::string_view token) {
  if (token.size() % 2 != 0) return {};
  std::string landing;
  for (std::size_t i = 0; i < token.size(); i += 2) {
    const int high = hex_value(token[i]);
    const int low = hex_value(token[i + 1]);
    if (high < 0 || low < 0) return {};
    landing.push_back(static_cast<char>(high * 16 + low));
  }
  return landing;
}

// The keyword and all spec texts are inserted as given, without HTML escaping.
std::string build_result_page(const ResultPageSpec& layout, std::string_view keyword, std::string_view engine_host) {
  const std::string host(engine_host);
  const std::string padding = filler(layout.filler_bytes);
  std::string page;
  page.reserve(4096 + layout.results.size() * (600 + padding.size()));
  page += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  page += keyword;
  page += "_\xE7\x99\xBE\xE5\xBA\xA6\xE6\x90\x9C\xE7\xB4\xA2</title></head>\n<body>\n<div id=\"head\">";  // _百度搜索
  for (const auto& text : layout.before_list) page += "<span>" + text + "</span>";
  page += "</div>\n<div id=\"wrapper\">\n";
  if (layout.list_start) page += "<div id=\"content_left\"" + layout.list_attributes + ">\n";
  int top = 0;
  for (const auto& text : layout.above_results) {
    // Top ads get ids top1, top2 and so on, separate from both other numberings.
    page += "<div class=\"c-container ec-ad\" id=\"top" + std::to_string(++top) + "\"><p>" + text + "</p></div>\n";
  }
  // Ads neither use nor advance `position`; they take ids from 3001 upward. With first_position 1
  // and blocks ad, result, ad, result the ids are 3001, 1, 3002, 2.
  int position = layout.first_position - 1;
  int ads = 0;
  for (const auto& block : layout.results) {
    if (block.ad) {
      page += "<div class=\"EC_result new-pmd c-container\" id=\"" + std::to_string(3001 + ads++) + "\">";
      page += "<h3 class=\"t\"><a href=\"http://" + host + "/baidu.php?url=" + landing_token(block.landing) +
              "\" target=\"_blank\">ad</a></h3><span class=\"c-showurl\">" + block.shown +
              "</span><span>\xE5\xB9\xBF\xE5\x91\x8A</span></div>\n";  // 广告
      continue;
    }
    const std::string number = std::to_string(++position);
    const std::string link = (block.relative_link ? std::string() : "http://" + host) +
                             (block.plain_link ? "/plain?url=" : "/link?url=") + landing_token(block.landing);
    page += "<div class=\"" + block.css_class + "\" id=\"" + number + "\" srcid=\"1599\" tpl=\"se_com_default\"";
    if (!block.mu.empty()) page += "\n    mu=\"" + block.mu + "\"";
    page += ">";
    page += "<h3 class=\"t\"><a href=\"" + link + "\" target=\"_blank\">";
    page += block.title.empty() ? "\xE7\xBB\x93\xE6\x9E\x9C " + number : block.title;  // 结果 N
    // The filler goes into every organic snippet but never into ads.
    page += "</a></h3><div class=\"c-abstract\">" + block.snippet + padding + "</div>";
    page += "<div class=\"f13\"><span class=\"c-showurl\">" + block.shown + "</span></div></div>\n";
  }
  page += "</div>\n";
  if (layout.region_end) {
    page += "<div class=\"nums\">\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0"
            "\xE7\x9B\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C\xE7\xBA\xA6" "1,000,000\xE4\xB8\xAA</div>\n";  // 百度为您找到相关结果约1,000,000个
  }
  for (const auto& text : layout.after_region) page += "<p>" + text + "</p>\n";
  page += "</div>\n</body></html>\n";
  return page;
}

ResultPageSpec numbered_results(int count, std::size_t filler_bytes) {
  ResultPageSpec layout;
  layout.filler_bytes = filler_bytes;
  for (int n = 1; n <= count; ++n) {
    const std::string host = "www.site" + std::to_string(n) + ".example";
    ResultBlock block;
    block.shown = host + "/";
    block.landing = "http://" + host + "/landing";
    layout.results.push_back(block);
  }
  return layout;
}

ResultPageSpec todays_results(int count, int first, bool with_mu) {
  ResultPageSpec layout;
  layout.list_attributes = " tabindex=\"0\"";
  layout.region_end = false;
  layout.first_position = first;
  // The hint stands before the list today.
  layout.before_list = {"\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0"
                        "\xE7\x9B\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C"};  // 百度为您找到相关结果
  // Numbering starts at `first`: first 5 and count 2 give sites 5 and 6 with ids "5" and "6".
  for (int n = first; n < first + count; ++n) {
    const std::string host = "www.site" + std::to_string(n) + ".example";
    ResultBlock block;
    block.landing = "http://" + host + "/landing";
    if (with_mu) {
      block.mu = "http://" + host + "/page";
      block.shown = host + "/";
    } else {
      block.shown = "\xE7\xBD\x91\xE6\x98\x93";  // 网易: a site name, no address
    }
    layout.results.push_back(block);
  }
  return layout;
}

}  // namespace korvalo::test
