/*
 * Turns a keyword or site file into rows of Text. read_text_input reads the file or standard
 * input, refuses bytes holding a NUL unless they carry a UTF-16 byte-order mark, and turns marked
 * UTF-16 into UTF-8. keywords_from_file and sites_from_file then decode the bytes (UTF-8 with or
 * without a mark, anything else kept as GB18030), make every line end CR LF and split the text
 * into lines. Keywords are cleaned before the split; sites lose their blank lines after it. The
 * NUL check must see the raw bytes, before UTF-16 is converted.
 */
#include "cli/keyword_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "run/keyword_list.h"
#include "text/system_path.h"

namespace korvalo::cli {
namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // These are the bounds for the second byte. Most lead bytes take any continuation byte, but
    // the four cases below narrow the range. 0xE0 and 0xF0 shut out overlong forms, 0xED shuts out
    // surrogates, and 0xF4 shuts out values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, which keeps the reads of s[i + 1] and
    // later in range. For example, 0xE4 as the last byte leaves n - i at 1, which is less than 3.
    if (n - i < len) return false;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return false;
    i += len;
  }
  return true;
}

}  // namespace

FileBytes read_input(const std::string& path) {
  FileBytes result;
  if (path == "-") {
    result.bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) result.error = "cannot read standard input";
    return result;
  }
  std::ifstream in(path_of(path), std::ios::binary);
  if (!in) {
    result.error = "cannot read " + path + ": " + std::strerror(errno);
    return result;
  }
  result.bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) result.error = "cannot read " + path;
  return result;
}

namespace {
bool utf16_marked(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}
}  // namespace

std::string text_file_problem(std::string_view bytes, const std::string& name) {
  // A file with a UTF-16 mark passes even with NUL bytes, since every ASCII character in UTF-16
  // has a zero byte.
  if (utf16_marked(bytes) || bytes.find('\0') == std::string_view::npos) return {};
  return (name == "-" ? std::string("standard input") : name) + " holds NUL bytes: not a text file";
}

std::string utf16_to_utf8_if_marked(std::string_view bytes) {
  if (!utf16_marked(bytes)) return std::string(bytes);
  const bool little = bytes[0] == '\xFF';
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Units start after the two-byte mark, and the bound i + 1 < size drops a lone trailing byte.
  // For example, FF FE 41 00 gives the single unit 0x0041.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
  }
  return utf16_to_multibyte(units, kCodePageUtf8);
}

FileBytes read_text_input(const std::string& path) {
  FileBytes file = read_input(path);
  if (!file.error.empty()) return file;
  file.error = text_file_problem(file.bytes, path);
  if (file.error.empty()) file.bytes = utf16_to_utf8_if_marked(file.bytes);
  return file;
}

Text decode_file_text(std::string_view bytes) {
  // After a byte-order mark, the rest goes to utf8_to_ansi without the well-formedness check.
  if (bytes.substr(0, utf8_bom.size()) == utf8_bom) return utf8_to_ansi(bytes.substr(utf8_bom.size()));
  if (is_utf8(bytes)) return utf8_to_ansi(bytes);
  // GB18030 as it stands; like a text box, it ends at the first NUL.
  return Text(bytes.substr(0, bytes.find('\0')));
}

Text normalise_line_ends(std::string_view text) {
  // CR and LF never occur inside a GB18030 character, so bytes are enough.
  Text out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // A CR followed by LF is one line end: the LF is skipped so that CR LF does not become two
      // line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<Text> keywords_from_file(std::string_view bytes) {
  return split_lines(clean_keyword_text(normalise_line_ends(decode_file_text(bytes))));
}

std::vector<Text> sites_from_file(std::string_view bytes) {
  std::vector<Text> sites = split_lines(normalise_line_ends(decode_file_text(bytes)));
  std::erase_if(sites, [](const Text& site) { return site.find_first_not_of(" \t") == Text::npos; });
  return sites;
}

}  // namespace korvalo::cli
