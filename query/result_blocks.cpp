/*
 * Matches sites against the result blocks an engine's reader found, giving each site's rank and a
 * block's landing address. site_matches and display_address are pure text checks. BlockRanking
 * owns the blocks and a cache with one slot per block for resolved redirect links. rank_of and
 * landing both fill and read that cache, so a link is asked at most once, and an empty string
 * records a failed resolution.
 */
#include "query/result_blocks.h"

#include <utility>

#include "query/markup_scanner.h"

namespace korvalo {
using namespace markup;

std::string display_address(std::string_view text) {
  const std::string decoded = decode_entities(text);
  std::string_view rest = trim(decoded);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end]) && rest.substr(end, 2) != "\xC2\xA0" &&
         rest.substr(end, 3) != "\xE2\x80\xA6" && rest.substr(end, 3) != "...") {
    ++end;
  }
  rest = rest.substr(0, end);
  const std::string_view bare = without_scheme(rest);
  // Text that carried a scheme must read as a whole web address; bare text only needs its host to
  // read as one.
  if (bare.size() != rest.size() && !is_web_address(rest)) return {};
  if (!reads_as_host(host_and_path(bare).first)) return {};
  return std::string(rest);
}

bool site_matches(std::string_view site, std::string_view address) {
  site = without_scheme(trim(site));
  const std::size_t slash = site.find('/');
  const std::string_view site_host = site.substr(0, slash == npos ? site.size() : slash);
  std::string_view site_path = slash == npos ? std::string_view{} : site.substr(slash);
  if (site_path == "/") site_path = {};
  if (site_host.empty()) return false;

  const auto [host, path] = host_and_path(without_scheme(trim(address)));
  if (host.size() < site_host.size()) return false;
  const std::size_t cut = host.size() - site_host.size();
  if (!iequals(host.substr(cut), site_host)) return false;
  // The suffix must start a label. Site "example.com" against host "news.example.com" leaves cut 5
  // with '.' before it and matches; against "myexample.com" it leaves 'y' before it and fails.
  if (cut > 0 && host[cut - 1] != '.') return false;
  return site_path.empty() || path.substr(0, site_path.size()) == site_path;
}

BlockRanking::BlockRanking(ResultBlocks blocks) : blocks_(std::move(blocks)), resolved_(blocks_.blocks.size()) {}

const std::string* BlockRanking::address_for(std::size_t index, const LinkResolver* resolve) {
  const ResultBlock& block = blocks_.blocks[index];
  if (!block.address.empty()) return &block.address;
  if (!block.standing_link_is_redirect()) return nullptr;
  std::optional<std::string>& resolved = resolved_[index];
  // Asks only when a resolver is passed and is not empty; an answer of nothing is kept as an empty
  // string so the link is never asked again.
  if (!resolved && resolve && *resolve) resolved = (*resolve)(block.standing_link()).value_or(std::string());
  return resolved && !resolved->empty() ? &*resolved : nullptr;
}

BlockRanking::SiteRank BlockRanking::rank_of(std::string_view site, const LinkResolver& resolve) {
  std::string site_utf8;
  bool ascii = true;
  for (char c : site) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  // Block addresses are UTF-8, so a GB18030 site is converted unless every byte is ASCII.
  site_utf8 = ascii ? std::string(site) : ansi_to_utf8(site);

  const std::size_t count = blocks_.blocks.size();
  std::size_t known = kNoBlock;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string* address = address_for(i, nullptr);
    if (address && site_matches(site_utf8, *address)) {
      known = i;
      break;
    }
  }
  // The second pass resolves only blocks above the first match found without asking, since a lower
  // block cannot improve the rank. Blocks with their own address or an earlier answer were already
  // judged in the first pass.
  if (resolve) {
    const std::size_t limit = known == kNoBlock ? count : known;
    for (std::size_t i = 0; i < limit; ++i) {
      if (!blocks_.blocks[i].address.empty() || resolved_[i]) continue;
      const std::string* address = address_for(i, &resolve);
      if (address && site_matches(site_utf8, *address)) {
        known = i;
        break;
      }
    }
  }
  if (known == kNoBlock) return {};
  return {blocks_.blocks[known].rank, known};
}

Text BlockRanking::rank_text(std::string_view site, const LinkResolver& resolve) {
  const SiteRank found = rank_of(site, resolve);
  return found.rank == 0 ? Text("-") : std::to_string(found.rank);
}

std::optional<std::string> BlockRanking::resolved(std::size_t index) const {
  if (index >= resolved_.size()) return std::nullopt;
  return resolved_[index];
}

std::string BlockRanking::landing(std::size_t index, const LinkResolver& resolve) {
  if (index >= blocks_.blocks.size()) return {};
  const ResultBlock& block = blocks_.blocks[index];
  if (block.source == AddressSource::mu || block.source == AddressSource::target) return block.address;
  if (block.standing_link_is_redirect()) {
    std::optional<std::string>& resolved = resolved_[index];
    if (!resolved && resolve) resolved = resolve(block.standing_link()).value_or(std::string());
    if (resolved && !resolved->empty()) return *resolved;
    if (block.link_only_leads) return {};
  }
  return block.standing_link();
}

}  // namespace korvalo

