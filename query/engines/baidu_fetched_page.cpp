/*
 * Holds a fetched page cut at its first NUL, with two RankPage readings of it. The constructor
 * builds the one on the received bytes only when read_utf8 reports keeps_ascii. converted() builds
 * the one on the utf8_to_ansi text on first need and keeps that text in text_.
 */
#include "query/engines/baidu_fetched_page.h"

#include <algorithm>

namespace korvalo {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

FetchedPage::FetchedPage(std::string body) : bytes_(std::move(body)) {
  const Utf8Reading reading = read_utf8(bytes_);  // one pass finds the NUL and checks the characters
  // From here on the RankPages see only the bytes before the NUL.
  bytes_.resize(reading.length);
  if (reading.keeps_ascii) received_.emplace(bytes_, PageCoding::utf8, RankPage::HoldsNoNul{});
}

bool FetchedPage::is_result_page() { return received_ ? received_->has_list() : converted().has_list(); }

bool FetchedPage::reads_received(std::string_view site) const { return received_ && is_ascii(up_to_nul(site)); }

const RankPage& FetchedPage::for_site(std::string_view site) {
  if (reads_received(site)) return *received_;
  return converted();
}

std::vector<Text> FetchedPage::ranks_of(const std::vector<Text>& sites) {
  std::vector<Text> together;  // the sites ranked on the received bytes
  std::vector<std::size_t> place;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (reads_received(sites[i])) {
      together.push_back(sites[i]);
      place.push_back(i);
    }
  }
  // Example: for sites a, b, c with only b non-ASCII, place is {0, 2}. a and c are ranked in one
  // call, and the second loop, walking place in step, ranks only b on the converted page.
  std::vector<Text> ranks(sites.size());
  if (!together.empty()) {
    std::vector<Text> together_ranks = received_->ranks_of(together);
    for (std::size_t k = 0; k < place.size(); ++k) ranks[place[k]] = std::move(together_ranks[k]);
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (next < place.size() && place[next] == i) {
      ++next;
    } else {
      ranks[i] = converted().rank_of(sites[i]);
    }
  }
  return ranks;
}

const RankPage& FetchedPage::converted() {
  if (!converted_) {
    text_ = utf8_to_ansi(bytes_);
    converted_.emplace(text_, PageCoding::gb18030, RankPage::HoldsNoNul{});
  }
  return *converted_;
}

}  // namespace korvalo
