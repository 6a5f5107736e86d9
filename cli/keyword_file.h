#pragma once
// Reading the keyword and site files of the command line.

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvalo::cli {

struct FileBytes {
  std::string bytes;
  std::string error;  // empty when the file was read
};

// The whole file; "-" reads standard input.
FileBytes read_input(const std::string& path);

// "" when `bytes` can be a text file; otherwise one line naming `name` and
// why not (a NUL byte outside a UTF-16 file: a binary file given by mistake).
std::string text_file_problem(std::string_view bytes, const std::string& name);

// UTF-16 with a byte-order mark becomes UTF-8; other bytes are returned as
// they are.
std::string utf16_to_utf8_if_marked(std::string_view bytes);

// read_input of a file that must be text (keywords, sites): refused as
// text_file_problem says, UTF-16 turned into UTF-8.
FileBytes read_text_input(const std::string& path);

// UTF-8 with or without a byte-order mark becomes Text; anything that is not
// well-formed UTF-8 is taken to be GB18030 already.
Text decode_file_text(std::string_view bytes);

// CR LF, lone LF and lone CR all become CR LF, the line end of the keyword box.
Text normalise_line_ends(std::string_view text);

// The keyword rows, cleaned and split exactly as the window's keyword box.
std::vector<Text> keywords_from_file(std::string_view bytes);

// The sites, one per line, as the site-list window takes them (not cleaned),
// except that a line that is empty or holds only spaces and tabs is no site:
// a file's trailing blank lines must not become empty site columns.
std::vector<Text> sites_from_file(std::string_view bytes);

}  // namespace korvalo::cli
