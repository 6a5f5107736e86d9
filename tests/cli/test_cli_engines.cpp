// korvalo-cli against a local 360, Sogou, 必应, 百度移动 and 神马 serving real result pages
// (kept beside the repository, skipped when absent): the ranks of the hand
// count (truth-360.json, truth-sogou.json, truth-bing.json), with redirect
// links that answer with a small page naming their target. Then 必应's
// challenge page, and its short pages: the next page is asked from what the
// last one held.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "query/result_blocks.h"
#include "query/markup_scanner.h"
#include "tests/cli/cli_process.h"
#include "tests/support/shared_pages.h"
#include "tests/support/test_http_server.h"

namespace korvalo {
namespace {

namespace fs = std::filesystem;
using test::CliProcess;
using test::Outcome;
using test::read_all;
using test::shared_pages_dir;
using test::write_all;

// Returns the JSON string, or "" for null or any other non-string value, because
// get<std::string>() would throw on those and several truth fields can be null.
std::string text_or_empty(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Strips the scheme, then keeps only the first item of the host-and-path pair. The result is the
// key that ranked_sites compares, and the site names it writes into sites.txt.
std::string host_of(const std::string& address) {
  return std::string(markup::host_and_path(markup::without_scheme(address)).first);
}

// One engine's pages behind a local server: the first page of each keyword,
// an empty list for every later page, and the engine's redirect links
// answering a page that names the target the hand count gives them.
class LocalEngine {
public:
  // One engine's address scheme. answer() compares search_path exactly against the part of the
  // target before '?', and reads keyword_name and page_name through markup::query_parameter.
  struct Setup {
    std::string search_path;   // "/s"
    std::string keyword_name;  // "q"
    std::string page_name;     // "pn"
    std::string empty_page;    // a page of the engine with an empty list
    std::string absolute_link; // the engine's own absolute link prefix, served here instead ("": none)
  };

  // Members are initialised in declaration order and server_ comes last, so the pages, targets and
  // setup that the handler reads already exist when the server is built with a handler capturing
  // this.
  LocalEngine(Setup setup, std::map<std::string, std::string> pages, std::map<std::string, std::string> targets)
      : setup_(std::move(setup)), pages_(std::move(pages)), targets_(std::move(targets)),
        server_([this](test::Exchange& ex) { answer(ex); }) {}

  // The base address given to the CLI as --engine; every request the CLI makes lands in answer().
  std::string origin() const { return server_.url(""); }
  // The log accumulates over this engine's whole life, so callers that reuse one engine across
  // several CLI runs see every run's requests together.
  std::vector<test::RecordedRequest> requests() const { return server_.requests(); }

private:
  // Three routes. The search path gets a page. "/link" gets a redirect page looked up by the whole
  // target. Any other path gets a plain 200 page. On the search path, any page parameter wins over
  // the keyword, so every later page is the empty list and a run asks at most two pages for a
  // keyword.
  void answer(test::Exchange& ex) {
    const std::string& target = ex.request().target;
    // With no '?', find gives npos and substr keeps the whole target as the path.
    const std::string path = target.substr(0, target.find('?'));
    if (path == setup_.search_path) {
      const auto keyword = markup::query_parameter(target, setup_.keyword_name);
      // Only the presence of the page parameter is checked, not its value, so "pn=10" and "pn=20"
      // both get the empty list.
      if (markup::query_parameter(target, setup_.page_name)) {
        ex.respond(200, setup_.empty_page, "Content-Type: text/html; charset=utf-8\r\n");
        return;
      }
      // A request with no keyword parameter falls through to the 404 just like an unknown keyword.
      const auto page = keyword ? pages_.find(*keyword) : pages_.end();
      if (page == pages_.end()) {
        ex.respond(404, "no such keyword");
        return;
      }
      std::string body = page->second;
      const std::string local = server_.url("/link");
      for (std::size_t at = setup_.absolute_link.empty() ? std::string::npos : body.find(setup_.absolute_link);
           at != std::string::npos;
           at = body.find(setup_.absolute_link, at + local.size())) {
        body.replace(at, setup_.absolute_link.size(), local);
      }
      ex.respond(200, body, "Content-Type: text/html; charset=utf-8\r\n");
      return;
    }
    if (path == "/link") {
      // The key is the full target with its query, which is exactly the title_href string the hand
      // count stores.
      const auto found = targets_.find(target);
      if (found == targets_.end()) {
        ex.respond(404, "unknown link");
        return;
      }
      // The body is a script calling window.location.replace with the real_url, which is the only
      // place the redirect names its target.
      ex.respond(200, "<html><script>window.location.replace(\"" + found->second + "\")</script></html>",
                 "Content-Type: text/html\r\n");
      return;
    }
    // Anything else, such as "/", is answered 200 rather than 404, so requests outside the search
    // and link paths do not fail.
    ex.respond(200, "<html>home</html>", "Content-Type: text/html\r\n");
  }

  // Read by answer() on the server's requests.
  Setup setup_;
  // First page of each keyword, keyed by the keyword text the query parameter carries.
  std::map<std::string, std::string> pages_;
  // Redirect targets keyed by "/link?..." request target.
  std::map<std::string, std::string> targets_;
  // Declared last so that it is constructed after, and destroyed before, the maps its handler
  // reads.
  test::TestHttpServer server_;
};

// id is passed as --search-engine and names the temp folder; truth is the hand-count file under
// shared_pages_dir().
struct EngineCase {
  const char* id;
  const char* truth;
  LocalEngine::Setup setup;
};

class CliEngines : public ::testing::TestWithParam<EngineCase> {
protected:
  void SetUp() override {
    // The pid and the case id keep parallel test processes and parameters from sharing a folder;
    // remove_all clears what a crashed earlier run left behind.
    folder_ = fs::temp_directory_path() / ("korvalo-cli-engines-" + std::to_string(::getpid()) + "-" + GetParam().id);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// The sites of a page whose place the hand count tells: the hosts of its
// results' targets, unless a block without a known target names them too;
// each at the first result leading there.
std::vector<std::pair<std::string, int>> ranked_sites(const nlohmann::json& results) {
  // Text of every result with no known target, which is used to drop hosts those results may also
  // stand for.
  std::vector<std::string> unknown;
  for (const auto& r : results) {
    // Only results whose real_url is not a string add text; absent fields add nothing, and
    // non-string ones add "".
    if (r.at("real_url").is_string()) continue;
    for (const char* field : {"title_href", "display_url", "block_data_url"}) {
      if (r.contains(field)) unknown.push_back(text_or_empty(r.at(field)));
    }
  }
  std::vector<std::pair<std::string, int>> sites;
  std::set<std::string> seen;
  // The second pass walks results in order, so the first result reaching a host fixes that host's
  // position.
  for (const auto& r : results) {
    if (!r.at("real_url").is_string()) continue;
    const std::string host = host_of(r.at("real_url").get<std::string>());
    // An empty host or a host already seen is skipped; seen.insert(...).second is false for a
    // repeat.
    if (host.empty() || !seen.insert(host).second) continue;
    bool named_elsewhere = false;
    for (const std::string& text : unknown) named_elsewhere = named_elsewhere || text.find(host) != std::string::npos;
    // position is the hand-count rank stored with the result; it is not recomputed here.
    if (!named_elsewhere) sites.emplace_back(host, r.at("position").get<int>());
  }
  return sites;
}

TEST_P(CliEngines, RanksOfTheHandCount) {
  const EngineCase& c = GetParam();
  // Skips rather than fails when the real pages are not beside the repository.
  if (!fs::exists(shared_pages_dir() / c.truth)) GTEST_SKIP() << "no real pages at " << shared_pages_dir();
  const auto truth = nlohmann::json::parse(read_all(shared_pages_dir() / c.truth));

  std::map<std::string, std::string> pages;
  std::map<std::string, std::string> targets;
  for (const auto& [file, page] : truth.at("pages").items()) {
    // A query that appears in two truth files keeps the page read last, since the map key is
    // overwritten.
    pages[page.at("query").get<std::string>()] = read_all(shared_pages_dir() / file);
    for (const auto& r : page.at("results")) {
      const std::string href = text_or_empty(r.at("title_href"));
      // Only hrefs starting "/link?" with a string real_url become redirects; the assignment
      // converts the JSON string to std::string.
      if (href.starts_with("/link?") && r.at("real_url").is_string()) targets[href] = r.at("real_url");
    }
  }
  // One engine serves every page of this truth file, so its request log covers all the CLI runs
  // below, and the count after the loop relies on that.
  LocalEngine engine(c.setup, pages, targets);

  std::size_t zero_pages = 0;
  for (const auto& [file, page] : truth.at("pages").items()) {
    SCOPED_TRACE(file);
    const auto sites = ranked_sites(page.at("results"));
    // Pages marked zero_results may legitimately yield fewer than two sites; any other page must
    // give at least two so that real ranks are compared.
    if (page.value("zero_results", false)) {
      ++zero_pages;
    } else {
      ASSERT_GE(sites.size(), 2u);
    }
    std::string site_lines;
    // Expected CSV: the header's fixed columns, then one column per site each followed by a comma,
    // with one row numbered 1 holding the ranks in the same order.
    std::string header = "序号,关键词,";
    std::string row = "1," + page.at("query").get<std::string>() + ",";
    for (const auto& [site, rank] : sites) {
      site_lines += site + "\n";
      header += site + ",";
      row += std::to_string(rank) + ",";
    }
    // A site that never appears is added last and must read "-".
    site_lines += "absent-site.example\n";
    header += "absent-site.example,";
    row += "-,";
    // Both input files are overwritten for each page in the same folder.
    write_all(folder_ / "sites.txt", site_lines);
    write_all(folder_ / "keywords.txt", page.at("query").get<std::string>() + "\n");

    CliProcess process(folder_, {"--search-engine", c.id, "--engine", engine.origin(), "--interval", "0",
                                 "--encoding", "utf-8", "--sites", (folder_ / "sites.txt").string(),
                                 (folder_ / "keywords.txt").string()});
    const Outcome o = process.wait();
    EXPECT_EQ(o.status, 0) << o.err;
    // The CSV is whatever follows the first empty CRLF line of stdout; anything before it is not
    // compared.
    const std::string csv = o.out.substr(o.out.find("\r\n\r\n") + 4);
    // The row must end with CRLF after its trailing comma, exactly as built above.
    EXPECT_EQ(csv, header + "\r\n" + row + "\r\n");
  }

  // The engine's own search address, and later pages asked while a site is
  // unfound, up to the default depth of 50 (a page that adds nothing ends it,
  // a page without results the first).
  std::size_t searches = 0;
  // Only search requests count; "/link" and other paths are ignored.
  for (const auto& request : engine.requests()) {
    if (!request.target.starts_with(c.setup.search_path + "?")) continue;
    ++searches;
    // Every search must carry the keyword parameter under this engine's name.
    EXPECT_NE(request.target.find(c.setup.keyword_name + "="), std::string::npos) << request.target;
  }
  // Each page with results costs two searches: the first page, then one later page that answer()
  // serves empty. A zero-results page costs one. For example, 10 pages with 2 of zero results give
  // 2*10-2 = 18.
  EXPECT_EQ(searches, 2 * truth.at("pages").size() - zero_pages);
}

// The Bing case has no absolute link prefix, so its pages are served unrewritten. The name
// generator shows id "360" as "so360"; the other cases use their id.
INSTANTIATE_TEST_SUITE_P(
    Engines, CliEngines,
    ::testing::Values(EngineCase{"360", "truth-360.json",
                                 {"/s", "q", "pn", "<html><body><ul class=\"result\"></ul></body></html>",
                                  "https://www.so.com/link"}},
                      EngineCase{"sogou", "truth-sogou.json",
                                 {"/web", "query", "page", "<html><body><div class=\"results\"></div></body></html>",
                                  "https://www.sogou.com/link"}},
                      EngineCase{"bing", "truth-bing.json",
                                 {"/search", "q", "first", "<html><body><ol id=\"b_results\"></ol></body></html>", ""}}),
    [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.id == std::string("360") ? "so360" : info.param.id); });

class CliBing : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("korvalo-cli-bing-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // One keyword, "kw", for every test of this fixture.
    write_all(folder_ / "keywords.txt", "kw\n");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Zero interval and waits keep retries instant. Extra flags go before the keyword file, which
  // stays the last argument.
  Outcome run(const std::string& origin, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--search-engine", "bing", "--engine", origin, "--interval", "0",
                                     "--block-wait", "0", "--retry-wait", "0", "--encoding", "utf-8"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back((folder_ / "keywords.txt").string());
    return CliProcess(folder_, args).wait();
  }

  // Search targets in the order the server saw them, so tests can compare the exact sequence.
  static std::vector<std::string> searches(const std::vector<test::RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& request : requests) {
      if (request.target.starts_with("/search?")) out.push_back(request.target);
    }
    return out;
  }

  fs::path folder_;
};

// The challenge page, asked again after the block wait, reads 拦截 once the
// retries are spent: never a rank, never "-".
TEST_F(CliBing, TheChallengePageReads拦截AfterTheRetries) {
  const fs::path challenge = shared_pages_dir() / "bing-block-2026-c.html";
  if (!fs::exists(challenge)) GTEST_SKIP() << "no real pages at " << shared_pages_dir();
  // No empty page and no link rewriting are needed: the challenge page is served as the first page
  // of "kw", and no other page is asked.
  LocalEngine engine({"/search", "q", "first", "", ""}, {{"kw", read_all(challenge)}}, {});
  // --block-retries 1 means one ask plus one retry, which is the two identical requests expected
  // below.
  const Outcome o = run(engine.origin(), {"--block-retries", "1", "--site", "www.zhihu.com", "--no-landing"});
  EXPECT_EQ(o.status, 3) << o.err;
  // Exit 3 marks the blocked run; the URL cell is a single space and no CRLF follows the row.
  EXPECT_EQ(o.out.substr(o.out.find("\r\n\r\n") + 4), "序号,关键词,排名,URL\r\n1,kw,拦截, ");
  EXPECT_EQ(searches(engine.requests()), std::vector<std::string>(2, "/search?q=kw"));
}

// The engine sent five results where ten were asked: the next page starts at
// the sixth, and ranks count on from what was read.
TEST_F(CliBing, AShortPageIsFollowedFromWhatItHeld) {
  // One organic result whose link and cite both name the given host.
  const auto algo = [](const std::string& host) {
    return "<li class=\"b_algo\" data-id iid=SERP.5315><div class=\"b_algoheader\"><a href=\"https://" + host +
           "/p\"><h2 class=\"\">t</h2></a></div><cite>https://" + host + " › p</cite></li>";
  };
  std::string first = "<ol id=\"b_results\"><li class=\"b_ad\"><h2><a href=\"https://ad.example/\">ad</a></h2></li>";
  for (int n = 1; n <= 5; ++n) first += algo("www.a" + std::to_string(n) + ".example");
  // The five items are followed by the pager placeholder, with no further results on this page.
  first += "<div class=\"b_fpage\" id=\"progContPlaceHolder\"></div></ol>";
  std::string second = "<ol id=\"b_results\">";
  for (int n = 6; n <= 10; ++n) second += algo("www.a" + std::to_string(n) + ".example");
  second += "</ol>";
  // Routes by target: "&first=6" gets items 6 to 10, any other "first=" gets the no-results page,
  // and a bare search gets the first page.
  test::TestHttpServer server([&](test::Exchange& ex) {
    const std::string& target = ex.request().target;
    const std::string type = "Content-Type: text/html; charset=utf-8\r\n";
    if (!target.starts_with("/search?")) {
      ex.respond(200, "<html>home</html>", type);
    } else if (target.ends_with("&first=6")) {
      ex.respond(200, second, type);
    } else if (target.find("&first=") != std::string::npos) {
      ex.respond(200, "<ol id=\"b_results\"><li class=\"b_no\"><h1>There are no results</h1></li></ol>", type);
    } else {
      ex.respond(200, first, type);
    }
  });
  write_all(folder_ / "sites.txt", "www.a3.example\nwww.a7.example\nabsent.example\n");
  const Outcome o = run(server.url(""), {"--sites", (folder_ / "sites.txt").string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(o.out.find("\r\n\r\n") + 4),
            "序号,关键词,www.a3.example,www.a7.example,absent.example,\r\n1,kw,3,7,-,\r\n");
  // Five results were read, so the next page starts at 6; after ten it asks first=11, gets no
  // results and stops there.
  EXPECT_EQ(searches(server.requests()),
            (std::vector<std::string>{"/search?q=kw", "/search?q=kw&first=6", "/search?q=kw&first=11"}));
}

// The phone engines against their real pages (truth-mobile.json): each
// site at the rank of its first result, a later page with no result ending
// the search; a page of zero results reads "-" after one request.
TEST(CliMobileEngines, RanksOfTheHandCount) {
  const fs::path dir = shared_pages_dir();
  if (!fs::exists(dir / "truth-mobile.json")) GTEST_SKIP() << "no real pages at " << dir;
  const auto truth = nlohmann::json::parse(read_all(dir / "truth-mobile.json"));
  // One folder per process, reused for each of the pages below and removed at the end.
  const fs::path folder = fs::temp_directory_path() / ("korvalo-cli-mobile-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_all(folder / "keywords.txt", "kw\n");
  int pages = 0;
  for (const auto& [name, expected] : truth.items()) {
    // Keys starting with "_" are not pages and are skipped and not counted.
    if (name.starts_with("_")) continue;
    SCOPED_TRACE(name);
    ++pages;
    // Pages whose name starts with "shenma" use the q/page parameters; the rest are asked as
    // baidu-mobile with word/pn.
    const bool shenma = name.starts_with("shenma");
    const LocalEngine::Setup setup =
        shenma ? LocalEngine::Setup{"/s", "q", "page", "<html><div id=\"results\" data-total=\"0\"></div></html>", ""}
               : LocalEngine::Setup{"/s", "word", "pn", "<html><div id=\"results\"></div></html>", ""};
    // The page file is the truth key plus ".html", served as the first page of "kw".
    LocalEngine engine(setup, {{"kw", read_all(dir / (name + ".html"))}}, {});
    std::string sites;
    std::string header = "序号,关键词,";
    std::string row = "1,kw,";
    std::set<std::string> seen;
    for (const auto& r : expected.at("results")) {
      // Only string hosts, each at its first occurrence, become expected columns with the rank the
      // truth gives.
      if (!r.at("host").is_string() || !seen.insert(r.at("host").get<std::string>()).second) continue;
      sites += r.at("host").get<std::string>() + "\n";
      header += r.at("host").get<std::string>() + ",";
      row += std::to_string(r.at("rank").get<int>()) + ",";
    }
    sites += "absent-site.example\n";
    header += "absent-site.example,";
    row += "-,";
    write_all(folder / "sites.txt", sites);
    const Outcome o = CliProcess(folder, {"--search-engine", shenma ? "shenma" : "baidu-mobile", "--engine",
                                          engine.origin(), "--interval", "0", "--encoding", "utf-8", "--sites",
                                          (folder / "sites.txt").string(), (folder / "keywords.txt").string()})
                          .wait();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(o.out.find("\r\n\r\n") + 4), header + "\r\n" + row + "\r\n");
    std::vector<std::string> searches;
    for (const auto& request : engine.requests()) {
      if (request.target.starts_with("/s?")) searches.push_back(request.target);
    }
    std::vector<std::string> want = {shenma ? "/s?q=kw" : "/s?word=kw"};
    // A page with results leads to exactly one more request, which the local engine answers with
    // its empty page: page=2 for shenma and pn=10 for baidu-mobile.
    if (!expected.at("zero").get<bool>()) want.push_back(shenma ? "/s?q=kw&page=2" : "/s?word=kw&pn=10");
    EXPECT_EQ(searches, want);
  }
  // All five phone pages must have been checked, so a truth file with fewer entries fails.
  EXPECT_EQ(pages, 5);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvalo
