// Feeds arbitrary pages to the announcement and link parsing of the
// self-update and checks what must hold for any of them: a value is a piece
// of the page that follows its marker and holds no terminator where a
// character begins; trimming leaves no space at either end and is stable; the
// verdict agrees with the version read; the link unescaping ends where
// replacing the first \\/ again and again ends, and leaves no \\/; the share
// address has each "&amp;" of its value turned into "&"; a name that passes
// as a plain file name stays inside the folder it is put in; the progress
// arithmetic stays within its bounds.
//
// Input: the page; its first bytes double as numbers for the progress.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/text.h"
#include "update/announcement.h"
#include "update/download_link.h"
#include "update/progress.h"
#include "update/target_path.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The literal reading of the second unescaping stage.
std::string unescape_by_the_letter(std::string link) {
  if (const std::size_t hit = link.find(R"(\\/\\/)"); hit != std::string::npos) link.replace(hit, 6, "//");
  for (std::size_t hit; (hit = link.find(R"(\\/)")) != std::string::npos;) link.replace(hit, 3, "/");
  return link;
}

bool ends_with_space(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == ' ') {
    // A final ' ' is a space unless it is the second byte of a character.
    std::size_t i = 0;
    while (i + 1 < text.size()) i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    return i == text.size() - 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  using namespace korvalo;

  // The marked values.
  for (const std::string_view marker : {kLatestVersionMarker, kShareAddressMarker, kFileNameMarker}) {
    const Text value = value_after_marker(page, marker, kValueTerminator);
    if (value.empty()) continue;
    const int at = find_text(page, marker, 1, false);
    check(at >= 1);
    const std::size_t start = static_cast<std::size_t>(at - 1) + marker.size();
    check(page.substr(start, value.size()) == value);
    check(start + value.size() < page.size() && page[start + value.size()] == '-');
    check(find_text(value, kValueTerminator, 1, false) == -1);
  }

  // Trimming and the verdict.
  const Text trimmed = trim_spaces(page);
  check(trim_spaces(trimmed) == trimmed);
  check(trimmed.empty() || trimmed.front() != ' ');
  check(!ends_with_space(trimmed));
  check(page.find(trimmed) != std::string_view::npos);
  const AnnouncementReading reading = read_announcement(page, "2.0");
  if (reading.latest_version.empty()) check(reading.verdict == UpdateVerdict::unknown);
  if (reading.latest_version == "2.0") check(reading.verdict == UpdateVerdict::current);
  if (reading.verdict == UpdateVerdict::available) check(compare_versions(reading.latest_version, "2.0") > 0);
  const std::string digest = announced_sha256(page);
  check(digest.empty() || digest.size() == 64);

  // The link resolution.
  if (size <= 4096) check(unescape_download_link(page) == unescape_by_the_letter(std::string(page)));
  check(unescape_download_link(page).find(R"(\\/)") == std::string::npos);
  const Text link = download_link(page);
  check(link == unescape_download_link(value_after_marker(page, kDownloadLinkMarker, kDownloadLinkTerminator)));
  const Text raw_share = value_after_marker(page, kShareAddressMarker, kValueTerminator);
  const Text share = share_page_address(page);
  std::size_t escaped = 0;
  for (std::size_t at = 0; (at = raw_share.find("&amp;", at)) != std::string::npos; at += 5) ++escaped;
  check(share.size() == raw_share.size() - 4 * escaped);
  if (escaped == 0) check(share == raw_share);

  // A plain file name stays in its folder.
  const std::string name = ansi_to_utf8(announced_file_name(page));
  if (is_plain_file_name(name)) {
    const std::filesystem::path joined = std::filesystem::path(join_path("/opt/korvalo", name)).lexically_normal();
    check(joined.parent_path() == "/opt/korvalo");
  }
  (void)has_download_scheme(link);

  // The progress arithmetic on numbers taken from the input.
  if (size >= 16) {
    std::int64_t done = 0;
    double total = 0;
    std::memcpy(&done, data, sizeof done);
    std::memcpy(&total, data + 8, sizeof total);
    const double percent = progress_percent(done, total);
    const int bar = bar_position(percent);
    check(bar >= 0 && bar <= 100);
    const Text label = label_text(percent);
    check(label.size() >= 3 && label.substr(label.size() - 2) == "% ");
  }
  return 0;
}
