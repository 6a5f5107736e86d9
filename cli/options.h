#pragma once
// The command line of korvalo-cli.

#include <optional>
#include <string>
#include <vector>

namespace korvalo::cli {

enum class OutputEncoding { gbk, utf8 };

struct Options {
  std::string keyword_file;          // "-" reads standard input
  std::string site;                  // --site: single-site run
  std::string sites_file;            // --sites: multi-site run
  int threads = 1;
  int interval_ms = 300;
  bool smart_wait = false;
  int smart_block = 50;              // B of --smart-wait B:M
  int smart_minutes = 3;             // M of --smart-wait B:M
  bool landing = true;
  std::string output;                // "" or "-": standard output
  OutputEncoding encoding = OutputEncoding::gbk;
  std::string engine;                // "" : KORVALO_ENGINE_HOST or the default engine
  std::string search_engine = "baidu";  // --search-engine: the engine's id
  int depth = 100;                   // results looked through per keyword: --depth, else the engine's default
  bool depth_given = false;          // --depth was given
  bool classic_request = false;      // the classic request instead of a browser's
  int block_wait_seconds = 300;
  int block_retries = 2;
  int retry_wait_seconds = 5;
  std::string history;               // --history: the history file ("" : none)
  bool resume = false;               // --resume: continue the history's last unfinished run
  std::string proxies_file;          // --proxies: one proxy a line; "" goes out directly
  bool resume_or_start = false;      // --resume-or-start: continue the last run of this input if unfinished
  std::string alert_webhook;         // where the alert about the run's moves goes: --alert-webhook, the
                                     // first line of --alert-webhook-file, else KORVALO_ALERT_WEBHOOK
  int alert_min_move = 5;            // --alert-min-move
  int alert_top = 10;                // --alert-top
  bool alert_json = false;           // --alert-format json (else text)
  int alert_pause_ms = 1000;         // --alert-pause: the first pause between tries
  int alert_timeout_ms = 10000;      // --alert-timeout: one try, whole
  bool help = false;
  bool version = false;

  bool multi_site() const { return !sites_file.empty(); }
};

struct ParseResult {
  Options options;
  std::string error;  // one line naming the problem; empty when the line is fine
};

// The environment variable that gives the webhook address of runs kept in a
// history when the command line gives none.
inline constexpr const char* kAlertWebhookVariable = "KORVALO_ALERT_WEBHOOK";

// Reads the file of --alert-webhook-file, and KORVALO_ALERT_WEBHOOK.
ParseResult parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace korvalo::cli
