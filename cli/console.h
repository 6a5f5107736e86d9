#pragma once
// korvalo-cli's console: its arguments, its standard streams and Ctrl-C.
// Everything the program prints is UTF-8 (or the bytes a CSV asks for), on
// Linux as on Windows, where the console is told so.

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvalo::cli {

// Makes the standard streams carry bytes as they are and the console show
// UTF-8, and returns the program's arguments (without its name) as UTF-8.
// Called once, first thing in main().
std::vector<std::string> start_console(int argc, char** argv);

// From now on Ctrl-C (and a request to end the program) sets `flag` instead
// of ending the program at once.
void catch_interrupt(std::atomic<bool>& flag);

bool is_terminal(std::FILE* stream);

// Writes all of `bytes` to standard output; false when it cannot.
bool write_standard_output(std::string_view bytes);

}  // namespace korvalo::cli
