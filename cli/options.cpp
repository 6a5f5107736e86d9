/*
 * Reads a run's command line into Options. One pass over the words takes options, as --name value
 * or --name=value, and the keyword file. Checks over the whole line follow: one keyword file,
 * exactly one of --site and --sites, and the options that need --history. Last, the alert webhook
 * address is settled from an option, a file or the environment. The first problem stops the parse,
 * with one message in ParseResult::error. usage_text holds the help text and the exit statuses
 * that main returns.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/keyword_file.h"
#include "net/webhook.h"
#include "query/engine_host.h"
#include "query/search_engine.h"

namespace korvalo::cli {
namespace {

// A whole decimal number within [low, high]; nothing else on the text.
std::optional<int> parse_int(const std::string& text, int low, int high) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // from_chars stops at the first byte that is not a digit, so end != last refuses text such as
  // "12ms". A leading '+' or space makes ec fail, and so does an overflow. For example, "1000"
  // passes for [1, 1000] and "1001" does not.
  if (text.empty() || ec != std::errc() || end != last || value < low || value > high) return std::nullopt;
  return value;
}

// The webhook address a file holds: its first line that is not blank, without
// the spaces around it (and a UTF-8 byte-order mark); "" when there is none.
std::string address_in(const std::string& bytes) {
  std::string_view text = bytes;
  // The UTF-8 byte-order mark is removed only at the very start, before the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    // end is the line's length, or the whole rest when there is no newline. Removing end + 1,
    // capped at the size, also drops the '\n'.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // A trailing '\r' counts as a blank, so a CR LF file gives the address without it. A line of
    // only spaces, tabs and CRs is skipped.
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    return std::string(line);
  }
  return {};
}

}  // namespace

std::string usage_text() {
  return "usage: korvalo-cli [options] KEYWORD_FILE        (KEYWORD_FILE \"-\" reads standard input)\n"
         "  --site DOMAIN          single-site run: the rank of DOMAIN for every keyword\n"
         "  --sites FILE           multi-site run: one site per line, one column per site\n"
         "  --threads N            queries at once (default 1)\n"
         "  --interval MS          pause after handing over each keyword (default 300)\n"
         "  --smart-wait B:M       after every block of B requests wait M minutes (default off)\n"
         "  --landing / --no-landing   resolve landing pages (default on)\n"
         "  --output FILE          where the CSV goes (default standard output)\n"
         "  --encoding gbk|utf-8   CSV encoding (default gbk)\n"
         "  --engine ENGINE        HOST[:PORT] (http) or SCHEME://HOST[:PORT]\n"
         "                         (default: KORVALO_ENGINE_HOST, else the chosen engine's own)\n"
         "  --search-engine ID     the engine asked: baidu, 360, sogou, bing, or on phones\n"
         "                         baidu-mobile or shenma (default baidu)\n"
         "  --depth N              results looked through per keyword, 1 to 1000 (default: the\n"
         "                         engine's, 100 for baidu, 50 for the others)\n"
         "  --classic-request      send the program's first, classic search request\n"
         "  --block-wait SECONDS   on a verification answer, hold new queries this long, then ask\n"
         "                         again (default 300)\n"
         "  --block-retries N      verification answers after the first before a keyword reads\n"
         "                         拦截 (default 2)\n"
         "  --retry-wait SECONDS   wait before asking a failed keyword again, once (default 5)\n"
         "  --history PATH         keep the run in the history PATH (an SQLite file, or a server:\n"
         "                         a postgresql:// URL or libpq's host=… dbname=… form)\n"
         "  --resume               with --history: continue its last unfinished run, asking only\n"
         "                         the keywords without a final answer\n"
         "  --resume-or-start      with --history: continue the last run of the same input when it\n"
         "                         is unfinished, else start a new one (for scheduled runs)\n"
         "  --alert-webhook URL    with --history: after the run, POST the moves against the previous\n"
         "                         finished run of the same input to URL (JSON) when some pass the thresholds\n"
         "  --alert-webhook-file FILE  the same, the address read from FILE (its first line), so that\n"
         "                         it is not on the command line; without either, a run with --history\n"
         "                         takes the address from KORVALO_ALERT_WEBHOOK when it is set\n"
         "  --alert-min-move N     an up or down move of at least N places is told (default 5)\n"
         "  --alert-top N          any entry into or exit from the top N is told (default 10)\n"
         "  --alert-format text|json   the message: a group robot's text (default) or the moves as data\n"
         "  --alert-pause MS       pause before the second try, doubled before the third (default 1000)\n"
         "  --alert-timeout MS     time for one try, whole (default 10000)\n"
         "  --proxies FILE         ask through these proxies, one a line (scheme://[user:password@]host:port,\n"
         "                         scheme http, https, socks5 or socks5h); the interval and smart wait\n"
         "                         then pace each proxy on its own\n"
         "  --help, --version\n"
         "       korvalo-cli history PATH runs|trend KEYWORD [--site SITE]|\n"
         "                   report --top N [--from YYYY-MM-DD] [--to YYYY-MM-DD]|export RUN_ID|\n"
         "                   changes [--run ID] [--against ID] [--min-move N]|engines --site SITE\n"
         "                   [--search-engine E (trend, report, changes)] [--encoding gbk|utf-8]\n"
         "       (PATH may name a server, a postgresql:// URL or host=… dbname=…: the history there)\n"
         "       korvalo-cli queue URL (--site SITE | --sites FILE) [--landing|--no-landing] [--depth N]\n"
         "                   [--search-engine ID]\n"
         "                   KEYWORD_FILE      queue a run on the server, one job per keyword\n"
         "       korvalo-cli worker URL [--threads N] [--interval MS] [--smart-wait B:M] [--engine ENGINE]\n"
         "                   [--block-wait S] [--block-retries N] [--retry-wait S] [--proxies FILE]\n"
         "                   [--lease SECONDS] [--until-empty]\n"
         "                   [--alert-webhook URL | --alert-webhook-file FILE] [--alert-min-move N …]\n"
         "                   take the queue's jobs and ask them; the worker that ends a run sends its alert\n"
         "Exit status: 0 done, 2 usage error, 3 no keyword got a result page, 4 answers could not be\n"
         "stored in the history (the run stays unfinished: --resume continues it), 5 the run to\n"
         "continue is being asked by another process (named; nothing started), 130 interrupted.\n";
}

ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult result;
  Options& o = result.options;
  std::vector<std::string> positional;
  bool options_ended = false;
  // This lets the error at the end name a tuning option that was given without any webhook
  // address.
  std::string alert_tuned;  // the last alert option other than the address
  // The file is read only after the loop, once the conflict with --alert-webhook and the need for
  // --history have been checked.
  std::string webhook_file; // --alert-webhook-file

  // This returns the result with its message set. Every caller returns it at once, so the parse
  // stops at the first problem.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-", any word not starting with "--", and every word after "--" are positional. So a
    // single-dash word such as -h becomes a keyword file name.
    if (options_ended || arg == "-" || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string value;
    bool has_inline_value = false;
    // --name=value is split at the first '='. The value may be empty, and each option that needs
    // text refuses that itself.
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline_value = true;
    }
    // This uses the inline value, else it consumes the next word whatever it is. For example,
    // "--output --threads" sets output to "--threads".
    auto take_value = [&]() -> bool {
      if (has_inline_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    // Flags refuse an inline value, so "--landing=no" is an error rather than turning landing on.
    auto flag = [&](bool& target, bool setting) -> bool {
      if (has_inline_value) return false;
      target = setting;
      return true;
    };

    if (arg == "--help") {
      if (!flag(o.help, true)) return fail("--help takes no value");
    } else if (arg == "--version") {
      if (!flag(o.version, true)) return fail("--version takes no value");
    } else if (arg == "--landing") {
      if (!flag(o.landing, true)) return fail("--landing takes no value");
    } else if (arg == "--no-landing") {
      if (!flag(o.landing, false)) return fail("--no-landing takes no value");
    } else if (arg == "--resume") {
      if (!flag(o.resume, true)) return fail("--resume takes no value");
    } else if (arg == "--resume-or-start") {
      if (!flag(o.resume_or_start, true)) return fail("--resume-or-start takes no value");
    } else if (arg == "--alert-webhook") {
      if (!take_value() || value.empty()) return fail("--alert-webhook needs an address");
      if (!is_webhook_url(value)) {
        // The address in the message is shown only through mask_webhook_url.
        return fail("--alert-webhook needs an http:// or https:// address, not \"" + mask_webhook_url(value) + "\"");
      }
      o.alert_webhook = value;
    } else if (arg == "--alert-webhook-file") {
      // read_input would take "-" as standard input, so the name must be a file.
      if (!take_value() || value.empty() || value == "-") return fail("--alert-webhook-file needs a file name");
      webhook_file = value;
    } else if (arg == "--alert-format") {
      if (!take_value()) return fail("--alert-format needs a value");
      if (value != "text" && value != "json") return fail("--alert-format must be text or json, not \"" + value + "\"");
      o.alert_json = value == "json";
      alert_tuned = arg;
    } else if (arg == "--alert-min-move" || arg == "--alert-top" || arg == "--alert-pause" ||
               arg == "--alert-timeout") {
      if (!take_value()) return fail(arg + " needs a value");
      const bool places = arg == "--alert-min-move" || arg == "--alert-top";
      // The place counts take 1 to 1000, --alert-timeout takes 1 to 600000 ms, and --alert-pause
      // takes 0 to 600000 ms. Only the pause may be zero.
      const int low = arg == "--alert-pause" ? 0 : 1;
      const int high = places ? 1000 : 600000;
      const auto n = parse_int(value, low, high);
      if (!n) {
        return fail(arg + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not \"" + value + "\"");
      }
      (arg == "--alert-min-move" ? o.alert_min_move
       : arg == "--alert-top"    ? o.alert_top
       : arg == "--alert-pause"  ? o.alert_pause_ms
                                 : o.alert_timeout_ms) = *n;
      // Each tuning option overwrites alert_tuned, so the error at the end names the last one
      // given.
      alert_tuned = arg;
    } else if (arg == "--history") {
      if (!take_value() || value.empty()) return fail("--history needs a file name");
      o.history = value;
    } else if (arg == "--classic-request") {
      if (!flag(o.classic_request, true)) return fail("--classic-request takes no value");
    } else if (arg == "--site" || arg == "--sites" || arg == "--threads" || arg == "--interval" ||
               arg == "--smart-wait" || arg == "--output" || arg == "--encoding" || arg == "--engine" ||
               arg == "--depth" || arg == "--search-engine") {
      if (!take_value()) return fail(arg + " needs a value");
      if (arg == "--site") {
        if (value.empty()) return fail("--site needs a non-empty domain");
        o.site = value;
      } else if (arg == "--sites") {
        if (value.empty()) return fail("--sites needs a file name");
        o.sites_file = value;
      } else if (arg == "--threads") {
        const auto n = parse_int(value, 1, 1000);
        if (!n) return fail("--threads needs a whole number from 1 to 1000, not \"" + value + "\"");
        o.threads = *n;
      } else if (arg == "--interval") {
        const auto n = parse_int(value, 0, INT_MAX);
        if (!n) return fail("--interval needs a whole number of milliseconds, not \"" + value + "\"");
        o.interval_ms = *n;
      } else if (arg == "--smart-wait") {
        // Both parts must parse. "20:5" gives a block of 20 and 5 minutes, while "20" (no colon),
        // "0:5" and "20:" fail.
        const auto colon = value.find(':');
        const auto b = colon == std::string::npos ? std::nullopt : parse_int(value.substr(0, colon), 1, INT_MAX);
        const auto m = colon == std::string::npos ? std::nullopt : parse_int(value.substr(colon + 1), 0, 35791);
        if (!b || !m) return fail("--smart-wait needs BLOCK:MINUTES with BLOCK at least 1, not \"" + value + "\"");
        o.smart_wait = true;
        o.smart_block = *b;
        o.smart_minutes = *m;
      } else if (arg == "--output") {
        if (value.empty()) return fail("--output needs a file name");
        o.output = value;
      } else if (arg == "--encoding") {
        // Only these spellings are accepted; other cases, such as "Gbk", are refused.
        if (value == "gbk" || value == "GBK") {
          o.encoding = OutputEncoding::gbk;
        } else if (value == "utf-8" || value == "utf8" || value == "UTF-8") {
          o.encoding = OutputEncoding::utf8;
        } else {
          return fail("--encoding must be gbk or utf-8, not \"" + value + "\"");
        }
      } else if (arg == "--engine") {
        const EngineBaseParse engine = parse_engine_base(value);
        // An empty value is refused whatever parse_engine_base makes of it, and the parser's error
        // text goes into the message.
        if (value.empty() || !engine.base) return fail("--engine: " + engine.error + " (\"" + value + "\")");
        o.engine = value;
      } else if (arg == "--depth") {
        const auto n = parse_int(value, 1, 1000);
        if (!n) return fail("--depth needs a whole number from 1 to 1000, not \"" + value + "\"");
        o.depth = *n;
        // depth_given keeps the engine's default depth, set after the loop, from overwriting a
        // given --depth.
        o.depth_given = true;
      } else if (arg == "--search-engine") {
        const SearchEngine* engine = find_engine(value);
        if (engine == nullptr) {
          return fail("--search-engine must be " + engine_ids_text() + ", not \"" + value + "\"");
        }
        // The id is taken from the engine that was found, not from the text given.
        o.search_engine = std::string(engine->id());
      }
    } else if (arg == "--block-wait" || arg == "--block-retries" || arg == "--retry-wait") {
      if (!take_value()) return fail(arg + " needs a value");
      // --block-retries takes 0 to 100, and the two waits take 0 to 86400 seconds.
      const int high = arg == "--block-retries" ? 100 : 86400;
      const auto n = parse_int(value, 0, high);
      if (!n) return fail(arg + " needs a whole number from 0 to " + std::to_string(high) + ", not \"" + value + "\"");
      (arg == "--block-wait" ? o.block_wait_seconds : arg == "--block-retries" ? o.block_retries : o.retry_wait_seconds) =
          *n;
    } else if (arg == "--proxies") {
      if (!take_value() || value.empty()) return fail("--proxies needs a file name");
      o.proxies_file = value;
    } else {
      return fail("unknown option " + arg);
    }
  }

  // The default depth is set after the loop, so --search-engine and --depth may come in either
  // order. It is set even for --help and --version.
  if (!o.depth_given) o.depth = find_engine(o.search_engine)->default_depth();
  // --help and --version need nothing else, so the checks below are skipped for them.
  if (o.help || o.version) return result;
  if (positional.empty()) return fail("missing KEYWORD_FILE");
  if (positional.size() > 1) return fail("more than one KEYWORD_FILE: " + positional[1]);
  o.keyword_file = positional.front();
  // Equal emptiness means both or neither were given, and either case is refused.
  if (o.site.empty() == o.sites_file.empty()) return fail("give exactly one of --site and --sites");
  if (o.resume && o.history.empty()) return fail("--resume needs --history PATH");
  if (o.resume_or_start && o.history.empty()) return fail("--resume-or-start needs --history PATH");
  if (o.resume && o.resume_or_start) return fail("give one of --resume and --resume-or-start");
  if (!o.alert_webhook.empty() && !webhook_file.empty()) return fail("give one of --alert-webhook and --alert-webhook-file");
  // This names the option that gave the address, for the --history error just below.
  const std::string address_option = webhook_file.empty() ? "--alert-webhook" : "--alert-webhook-file";
  if ((!o.alert_webhook.empty() || !webhook_file.empty()) && o.history.empty()) {
    return fail(address_option + " needs --history PATH (the moves are found against the run kept there before)");
  }
  if (!webhook_file.empty()) {
    const FileBytes file = read_input(webhook_file);
    if (!file.error.empty()) return fail("--alert-webhook-file: " + file.error);
    // The file's first non-blank line is the address, and it is checked like the value of
    // --alert-webhook.
    o.alert_webhook = address_in(file.bytes);
    if (o.alert_webhook.empty()) return fail("--alert-webhook-file: " + webhook_file + " holds no address");
    if (!is_webhook_url(o.alert_webhook)) {
      return fail("--alert-webhook-file: " + webhook_file + " needs an http:// or https:// address, not \"" +
                  mask_webhook_url(o.alert_webhook) + "\"");
    }
  }
  // The environment's address serves the runs kept in a history only: set for
  // a whole session, it leaves the other runs alone.
  const char* from_environment = std::getenv(kAlertWebhookVariable);
  // The environment is used only with --history and when no option gave an address; an empty
  // variable counts as unset.
  if (o.alert_webhook.empty() && !o.history.empty() && from_environment != nullptr && *from_environment != '\0') {
    o.alert_webhook = address_in(from_environment);
    if (!is_webhook_url(o.alert_webhook)) {
      return fail(std::string(kAlertWebhookVariable) + " needs an http:// or https:// address, not \"" +
                  mask_webhook_url(o.alert_webhook) + "\"");
    }
  }
  // Tuning options without any address are refused, counting an address from the environment as
  // one.
  if (!alert_tuned.empty() && o.alert_webhook.empty()) {
    return fail(alert_tuned + " needs --alert-webhook URL, --alert-webhook-file FILE or " + kAlertWebhookVariable);
  }
  return result;
}

}  // namespace korvalo::cli
