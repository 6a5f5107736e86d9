/*
 * Counts the open file descriptors by listing /proc/self/fd, skipping the entries whose names
 * begin with '.', and subtracting the descriptor that opendir itself holds.
 */
#include "tests/support/open_descriptors.h"

#include <dirent.h>

namespace korvalo::test {

int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  // If the directory cannot be opened, count stays 0 and the result is -1.
  return count - 1;  // the directory's own
}

}  // namespace korvalo::test
